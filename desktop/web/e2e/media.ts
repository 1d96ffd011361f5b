// Small media files made at run time with ffmpeg's own test sources.

import { spawnSync } from "node:child_process";
import { join } from "node:path";

// A short clip with a picture and a tone, written to `folder/name`.
export function makeClip(folder: string, name: string, seconds = 1): string {
  const path = join(folder, name);
  const made = spawnSync(
    "ffmpeg",
    [
      "-nostdin", "-v", "error", "-y",
      "-f", "lavfi", "-i", `testsrc=size=160x120:rate=10:duration=${seconds}`,
      "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${seconds}`,
      "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
      "-metadata:s:a:0", "language=eng",
      path,
    ],
    { encoding: "utf8" },
  );
  if (made.status !== 0) throw new Error(`ffmpeg could not make ${name}: ${made.stderr}`);
  return path;
}
