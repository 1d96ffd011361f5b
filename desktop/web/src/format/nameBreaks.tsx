// A file name or path drawn so that a narrow column breaks it after a
// separator (".", "-", "_", " ", "/", "\") rather than in the middle of a word.

import { Fragment, type ReactNode } from "react";

// The name cut after each separator; joined back together it is the name.
export function nameParts(text: string): string[] {
  return text.match(/[^.\-_ /\\]*(?:[.\-_ /\\]+|$)/g)?.filter((part) => part !== "") ?? [];
}

export function BreakableName({ text }: { text: string }): ReactNode {
  const parts = nameParts(text);
  return parts.map((part, index) => (
    <Fragment key={index}>
      {part}
      {index < parts.length - 1 && <wbr />}
    </Fragment>
  ));
}
