// Where a tooltip bubble goes for an anchor, computed once when it shows.

const gap = 8;
const halfWidth = 120;

export interface AnchorRect {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export interface BubblePlacement {
  above: boolean;
  // Horizontal centre of the bubble.
  x: number;
  // Above: the bubble's bottom edge; below: its top edge.
  y: number;
}

export function placeBubble(anchor: AnchorRect, windowWidth: number): BubblePlacement {
  const above = anchor.top > 60;
  const centre = anchor.left + anchor.width / 2;
  const x = Math.min(Math.max(centre, halfWidth + gap), windowWidth - halfWidth - gap);
  return { above, x, y: above ? anchor.top - gap : anchor.bottom + gap };
}
