// The page's icons, drawn inline in the current text colour unless stated.
import type { ReactNode } from "react";

interface IconProps {
  size?: number;
}

export function BrandMark({ size = 26 }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 26 26" aria-hidden="true" focusable="false">
      <rect x="1" y="4" width="12" height="3.4" rx="1.7" fill="#5B5BD6" />
      <rect x="1" y="11.3" width="18" height="3.4" rx="1.7" fill="#5B5BD6" opacity="0.42" />
      <rect x="1" y="18.6" width="8" height="3.4" rx="1.7" fill="#5B5BD6" opacity="0.42" />
      <path
        d="M14.2 19.1 L17.3 22.3 L24.7 12.9"
        fill="none"
        stroke="#5B5BD6"
        strokeWidth="3"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

export function GearIcon({ size = 20 }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.6 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.6a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z" />
    </svg>
  );
}

function Glyph({ size, viewBox = "0 0 16 16", children }: { size: number; viewBox?: string; children: ReactNode }) {
  return (
    <svg width={size} height={size} viewBox={viewBox} aria-hidden="true" focusable="false">
      {children}
    </svg>
  );
}

export function DragHandleIcon({ size = 14 }: IconProps) {
  return (
    <Glyph size={size}>
      {[5, 11].flatMap((x) =>
        [3, 8, 13].map((y) => <circle key={`${x}-${y}`} cx={x} cy={y} r="1.5" fill="currentColor" />),
      )}
    </Glyph>
  );
}

export function PlayIcon({ size = 16 }: IconProps) {
  return (
    <Glyph size={size}>
      <path d="M4.5 2.5 L13 8 L4.5 13.5 Z" fill="currentColor" strokeLinejoin="round" />
    </Glyph>
  );
}

export function PauseIcon({ size = 16 }: IconProps) {
  return (
    <Glyph size={size}>
      <rect x="3.5" y="2.5" width="3" height="11" rx="0.8" fill="currentColor" />
      <rect x="9.5" y="2.5" width="3" height="11" rx="0.8" fill="currentColor" />
    </Glyph>
  );
}

export function StopIcon({ size = 16 }: IconProps) {
  return (
    <Glyph size={size}>
      <rect x="3" y="3" width="10" height="10" rx="2" fill="currentColor" />
    </Glyph>
  );
}

export function FilterIcon({ size = 16 }: IconProps) {
  return (
    <Glyph size={size}>
      <path
        d="M2 3 H14 L9.5 8.5 V13 L6.5 11.5 V8.5 Z"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.5"
        strokeLinejoin="round"
      />
    </Glyph>
  );
}

export function WarningIcon({ size = 16 }: IconProps) {
  return (
    <Glyph size={size}>
      <path d="M8 1.8 L14.8 13.8 H1.2 Z" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" />
      <path d="M8 6 V9.5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
      <circle cx="8" cy="11.8" r="0.9" fill="currentColor" />
    </Glyph>
  );
}
