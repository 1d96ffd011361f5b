import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BreakableName, nameParts } from "./nameBreaks";

describe("breaking names at their separators", () => {
  it.each([
    ["Movie.2019.1080p.x264-GRP.mkv", ["Movie.", "2019.", "1080p.", "x264-", "GRP.", "mkv"]],
    ["Show_S01E02 - Pilot.mkv", ["Show_", "S01E02 - ", "Pilot.", "mkv"]],
    ["/media/films/a.mkv", ["/", "media/", "films/", "a.", "mkv"]],
    ["D:\\Films\\a.mkv", ["D:\\", "Films\\", "a.", "mkv"]],
    ["nosplit", ["nosplit"]],
    ["trailing.", ["trailing."]],
    ["", []],
  ])("cuts %j after each run of separators", (text, parts) => {
    expect(nameParts(text)).toEqual(parts);
    expect(nameParts(text).join("")).toBe(text);
  });

  it("draws the whole name with a break chance after each separator only", () => {
    const { container } = render(<BreakableName text="Movie.x264-GRP.mkv" />);
    expect(container.textContent).toBe("Movie.x264-GRP.mkv");
    expect(container.innerHTML).toBe("Movie.<wbr>x264-<wbr>GRP.<wbr>mkv");
  });
});
