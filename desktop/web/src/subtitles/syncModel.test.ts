import { describe, expect, it } from "vitest";
import { clockText } from "../format/text";
import {
  clampOffset,
  firstListed,
  lineCandidates,
  nudgeLabel,
  offsetValueText,
  offsetWords,
  onScreen,
  pictureFor,
  plainCueText,
  readTypedOffset,
} from "./syncModel";
import type { SubtitleCue } from "../bridge/records";

const minus = "\u2212";

describe("the sync dialog's texts", () => {
  it.each([
    [83_456, true, "1:23.4"],
    [83_456, false, "1:23"],
    [3_723_456, true, "1:02:03.4"],
    [-500, true, "0:00.0"],
    [59_999, false, "0:59"],
  ])("clock of %i ms (tenths %s) is %s", (ms, tenths, text) => {
    expect(clockText(ms, tenths)).toBe(text);
  });

  it.each([
    [0, "0.000 s", "Lines show at their original times."],
    [250, "+0.250 s", "Lines appear 250 ms later."],
    [-1500, `${minus}1.500 s`, "Lines appear 1.50 s earlier."],
    [12_000, "+12.000 s", "Lines appear 12.0 s later."],
  ])("offset %i ms reads %s and %s", (ms, value, words) => {
    expect(offsetValueText(ms)).toBe(value);
    expect(offsetWords(ms)).toBe(words);
  });

  it("labels the nudges in milliseconds below a second and seconds from one", () => {
    expect([-1000, -100, -50, 50, 100, 1000].map(nudgeLabel)).toEqual([
      `${minus}1 s`,
      `${minus}100`,
      `${minus}50`,
      "+50",
      "+100",
      "+1 s",
    ]);
  });

  it("takes markup out of a line", () => {
    expect(plainCueText("{\\an8}<i>Hello</i>\\Nthere ")).toBe("Hello\nthere");
    expect(plainCueText("<b></b>")).toBe("");
  });
});

describe("the typed offset", () => {
  it.each([
    [`${minus}250`, -250],
    ["1500ms", 1500],
    ["1.9", 1],
    [" +40 ", 40],
    ["abc", null],
    ["", null],
  ])("%j reads as %s", (text, value) => {
    expect(readTypedOffset(text)).toBe(value);
  });

  it("is rounded and held to the limit either way", () => {
    expect(clampOffset(900_000, 600_000)).toBe(600_000);
    expect(clampOffset(-900_000, 600_000)).toBe(-600_000);
    expect(clampOffset(12.6, 600_000)).toBe(13);
  });
});

const cues: SubtitleCue[] = [
  { start_ms: 1000, end_ms: 2000, text: "a" },
  { start_ms: 3000, end_ms: 4000, text: "b" },
  { start_ms: 20_000, end_ms: 21_000, text: "c" },
  { start_ms: 21_000, end_ms: 22_000, text: "d" },
];

describe("which lines the dialog shows", () => {
  it("lists from the last line that has started, at the shifted times", () => {
    expect(firstListed(cues, 0, 500)).toBe(0);
    expect(firstListed(cues, 0, 3500)).toBe(1);
    expect(firstListed(cues, -2000, 1500)).toBe(1);
    expect(firstListed(cues, 0, 99_000)).toBe(3);
  });

  it("puts a line on screen from its shifted start until its shifted end", () => {
    expect(onScreen(cues[0]!, 0, 1000)).toBe(true);
    expect(onScreen(cues[0]!, 0, 2000)).toBe(false);
    expect(onScreen(cues[0]!, 500, 2400)).toBe(true);
  });

  it("offers the lines near the heard moment, nearest selected, in track order", () => {
    expect(lineCandidates(cues, 0, 2200)).toEqual({ candidates: [0, 1], nearest: 1 });
    // Fifteen seconds is the reach: the third line, exactly that far, is in it; the fourth is not.
    expect(lineCandidates(cues, 0, 5000)).toEqual({ candidates: [0, 1, 2], nearest: 1 });
    expect(lineCandidates(cues, 0, 60_000)).toBeNull();
  });

  it("pairs a picture with a line whose start is within 50 ms", () => {
    const pictures = [
      { start_ms: 940, parts: [] },
      { start_ms: 2960, parts: [] },
    ];
    expect(pictureFor(pictures, cues[0]!)).toBeUndefined();
    expect(pictureFor(pictures, cues[1]!)).toBe(pictures[1]);
  });
});
