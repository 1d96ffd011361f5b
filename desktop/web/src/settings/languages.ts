// The list of languages the page shows names for, shared by every view: the
// first non-empty answer of list_languages is kept for the page's life;
// until then each view that appears asks again and uses English and
// Undetermined.

import { useEffect, useState } from "react";
import { call, type BridgeLike, type LanguageOption } from "../bridge/commands";

export const fallbackLanguages: readonly LanguageOption[] = [
  { code: "eng", name: "English" },
  { code: "und", name: "Undetermined" },
];

let kept: readonly LanguageOption[] | null = null;

export function useLanguageList(bridge: BridgeLike): readonly LanguageOption[] {
  const [list, setList] = useState<readonly LanguageOption[]>(kept ?? fallbackLanguages);
  useEffect(() => {
    if (kept) return;
    let live = true;
    call(bridge, "list_languages", {})
      .then((answer) => {
        if (!Array.isArray(answer) || answer.length === 0) return;
        kept = answer;
        if (live) setList(answer);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [bridge]);
  return list;
}

// Forgets the kept list (for tests).
export function forgetLanguageList(): void {
  kept = null;
}
