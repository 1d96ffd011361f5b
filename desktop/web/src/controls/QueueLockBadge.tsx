import { Badge } from "./Badge";
import { Tooltip } from "./Tooltip";

// What the page says about a file that is in the queue, whose settings are
// locked until it leaves it.

export type QueueLockStatus = "queued" | "encoding";

export const queueLockTexts: Record<QueueLockStatus, { label: string; explanation: string }> = {
  queued: {
    label: "In queue",
    explanation:
      "In the queue, with the settings this file had when it was added. Remove it from the Queue to change them.",
  },
  encoding: {
    label: "Encoding",
    explanation:
      "Encoding now, with the settings this file had when it was added to the queue. It can be changed again once it finishes.",
  },
};

// The native side's refusal of a change to a queued file.
export const queueLockRefusal =
  "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.";

// The label of a locked file, with why it is locked in its tooltip.
export function QueueLockBadge({ status }: { status: QueueLockStatus }) {
  const text = queueLockTexts[status];
  return (
    <Tooltip content={text.explanation}>
      <Badge status="neutral">{text.label}</Badge>
    </Tooltip>
  );
}
