import { describe, expect, it } from "vitest";
import { durationText, fileNameOf, historyStatus, logLineLevel, modeText, settingsLine } from "./logsModel";

describe("a history entry's words", () => {
  it.each([
    [{ ok: false, cancelled: true }, "Cancelled", "cancelled"],
    [{ ok: true, cancelled: true }, "Cancelled", "cancelled"],
    [{ ok: true, cancelled: false }, "Done", "done"],
    [{ ok: false, cancelled: false }, "Failed", "failed"],
  ])("%o reads %s", (entry, label, status) => {
    expect(historyStatus(entry)).toEqual({ label, status });
  });

  it.each([
    ["encode", "Encoded"],
    ["remux", "Track edit/rename"],
    ["apply", "Applied without encoding"],
    ["unknown", "Not run"],
    ["", "Not run"],
    ["toString", "Not run"],
  ])("mode %j reads %s", (mode, text) => {
    expect(modeText(mode)).toBe(text);
  });

  it.each([
    [0, "0.0s"],
    [42.5, "42.5s"],
    [59.94, "59.9s"],
    [60, "1m 0s"],
    [61.4, "1m 1s"],
    [119.6, "2m 0s"],
    [3725, "62m 5s"],
  ])("a duration of %f s reads %s", (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });

  it.each([
    ["/films/Some Movie (2015).mkv", "Some Movie (2015).mkv"],
    ["C:\\films\\Episode.mkv", "Episode.mkv"],
    ["/mixed\\parts/last.mp4", "last.mp4"],
    ["bare.mkv", "bare.mkv"],
  ])("the file name of %s is %s", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe("the settings line of an encode", () => {
  it.each([
    [
      { container: "mkv", encoder: "x265", quality_mode: "quality", quality: 20, resolution_limit: "1080p" },
      "MKV · x265 · RF 20 · 1080p",
    ],
    [
      {
        container: "mp4",
        encoder: "nvenc",
        quality_mode: "quality",
        quality: 24,
        resolution_limit: "none",
        width: 0,
        height: 0,
      },
      "MP4 · nvenc · CQ 24",
    ],
    [
      { container: "mkv", encoder: "qsv", quality: 23, resolution_limit: "none", width: 1280, height: 720 },
      "MKV · qsv · Quality 23 · 1280×720",
    ],
    [
      { container: "mkv", encoder: "amf", quality: 22, resolution_limit: "none", width: 1920, height: 0 },
      "MKV · amf · QP 22",
    ],
    [
      {
        container: "mkv",
        encoder: "x264",
        quality_mode: "bitrate",
        bitrate: 6000,
        quality: 20,
        resolution_limit: "720p",
      },
      "MKV · x264 · 6000 kbps · 720p",
    ],
    [{ container: "mkv", encoder: "copy", quality: 20 }, "MKV · copy · RF 20"],
  ])("%o reads %s", (settings, line) => {
    expect(settingsLine(settings)).toBe(line);
  });
});

describe("a diagnostics log line's style", () => {
  it.each([
    ["[2026-12-17 10:00:00.000Z] ERROR apply: a.mkv failed", "error"],
    ["[2026-12-17 10:00:00.000Z] WARN  ffprobe is missing", "warning"],
    ["[2026-12-17 10:00:00.000Z] ERROR queue: WARN inside an error", "error"],
    ["[2026-12-17 10:00:00.000Z] INFO  scan started", "plain"],
    ["[2026-12-17 10:00:00.000Z] INFO  path /x/WARN.mkv read", "plain"],
    ["", "plain"],
  ])("%j is %s", (line, level) => {
    expect(logLineLevel(line)).toBe(level);
  });
});
