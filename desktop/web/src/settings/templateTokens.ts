// The tokens a naming template fills in, as the native side renders them:
// one of these words, in lower case, between braces with nothing else
// inside. Anything else in braces is written into names as it stands.

export const templateTokens = ["title", "year", "season", "episode", "se", "episode_title"] as const;

// The texts in braces that are not tokens ("{titel}", "{Title}", "{ year }"),
// each once, in the order they first appear.
export function unknownTemplateTokens(template: string): string[] {
  const found: string[] = [];
  for (const match of template.matchAll(/\{([^{}]*)\}/g)) {
    const word = match[1]!;
    if ((templateTokens as readonly string[]).includes(word)) continue;
    if (!found.includes(match[0])) found.push(match[0]);
  }
  return found;
}

function listed(items: readonly string[]): string {
  if (items.length < 2) return items.join("");
  return `${items.slice(0, -1).join(", ")} and ${items.at(-1)}`;
}

// What the field says of a template with words in braces that are not
// tokens, naming them and the tokens there are; null when it has none.
export function templateWarning(template: string): string | null {
  const unknown = unknownTemplateTokens(template);
  if (unknown.length === 0) return null;
  const one = unknown.length === 1;
  const tokens = listed(templateTokens.map((token) => `{${token}}`));
  return `${listed(unknown)} ${one ? "is not a token" : "are not tokens"}, so ${one ? "it is" : "they are"} written into names as ${one ? "it stands" : "they stand"}. The tokens are ${tokens}.`;
}
