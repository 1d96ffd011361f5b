import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { templateTokens, templateWarning, unknownTemplateTokens } from "./templateTokens";

describe("naming template tokens", () => {
  it("are the words the native renderer fills in, each once", () => {
    // Read from the renderer's own pattern, so a token added or renamed
    // there without this list (or the other way round) fails here.
    const source = readFileSync(resolve(import.meta.dirname, "../../../../core/naming/name_patterns.cpp"), "utf8");
    const pattern = source.match(/TEMPLATE_FIELD_RE\{R"re\(\\\{\(([a-z_|]+)\)\\\}\)re"\}/);
    expect(pattern).not.toBeNull();
    expect([...templateTokens].sort()).toEqual(pattern![1]!.split("|").sort());
  });

  it.each([
    ["{title} ({year})", []],
    ["{titel} ({year})", ["{titel}"]],
    ["{Title} - {se} - {episode_title}", ["{Title}"]],
    ["{ title } {year}", ["{ title }"]],
    ["{foo} {foo} [{bar}] {}", ["{foo}", "{bar}", "{}"]],
    ["no braces at all", []],
    ["{title} {", []],
  ])("in %j the words that are no tokens are %j", (template, unknown) => {
    expect(unknownTemplateTokens(template)).toEqual(unknown);
  });

  it("names one stray word or several, then the tokens there are", () => {
    const tokens = "The tokens are {title}, {year}, {season}, {episode}, {se} and {episode_title}.";
    expect(templateWarning("{title} ({year})")).toBeNull();
    expect(templateWarning("{titel} ({year})")).toBe(
      `{titel} is not a token, so it is written into names as it stands. ${tokens}`,
    );
    expect(templateWarning("{titel} ({yaer}) {sesaon}")).toBe(
      `{titel}, {yaer} and {sesaon} are not tokens, so they are written into names as they stand. ${tokens}`,
    );
  });
});
