// The encoder vocabulary shared by the page: display names, the name of each
// encoder's quality scale, and what to say (and offer) when this computer
// can't run an encoder.

export const encoderNames: readonly { value: string; label: string }[] = [
  { value: "x264", label: "H.264 (x264)" },
  { value: "x265", label: "H.265 (x265)" },
  { value: "svtav1", label: "AV1 (SVT-AV1)" },
  { value: "nvenc", label: "H.265 (NVENC)" },
  { value: "qsv", label: "H.265 (Quick Sync)" },
  { value: "amf", label: "H.265 (AMD AMF)" },
  { value: "copy", label: "Passthrough (no re-encode)" },
];

// The encoder's display name, or its code when it is not one of ours.
export function encoderLabel(encoder: string): string {
  return encoderNames.find((entry) => entry.value === encoder)?.label ?? encoder;
}

const qualityLabels: Record<string, string> = { nvenc: "CQ", qsv: "Quality", amf: "QP" };

// The short name of the encoder's quality scale: RF unless the encoder
// counts its quality another way.
export function qualityLabel(encoder: string): string {
  return qualityLabels[encoder] ?? "RF";
}

// The hardware encoders need a device; each falls back to the same kind of
// file made on the processor.
const hardware: Record<string, { needs: string; fallback: string }> = {
  nvenc: { needs: "an NVIDIA graphics card", fallback: "x265" },
  qsv: { needs: "Intel graphics with Quick Sync", fallback: "x265" },
  amf: { needs: "an AMD graphics card", fallback: "x265" },
};

export interface Unavailability {
  message: string;
  fallback: string | null;
}

export function encoderUnavailability(encoder: string): Unavailability {
  const name = encoderLabel(encoder);
  const device = hardware[encoder];
  if (!device) return { message: `${name} didn't work on this computer.`, fallback: null };
  return {
    message: `${name} needs ${device.needs}, and QuillBarrow couldn't find one on this computer (or its driver is out of date).`,
    fallback: device.fallback,
  };
}
