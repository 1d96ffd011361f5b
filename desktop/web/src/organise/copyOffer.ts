// The offer to copy one file's track decisions onto its look-alikes: its
// wording, and the hook that keeps the offer in step with the session.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText } from "../bridge/bridge";
import type { SessionFileRecord } from "../bridge/records";
import type { ConfirmOptions } from "../controls/ConfirmDialog";
import { fileName, groupedNumber } from "../format/text";
import type { SessionStore } from "../session/sessionStore";
import type { QueueStatus } from "./organiseModel";

export type CopyNoun = "episode" | "file";

export function copyLead(count: number, noun: CopyNoun): string {
  return count === 1
    ? `The tracks you changed are also in 1 other ${noun}, which doesn't have your changes yet.`
    : `The tracks you changed are also in ${groupedNumber(count)} other ${noun}s, which don't have your changes yet.`;
}

export function copyButtonLabel(count: number): string {
  if (count === 1) return "Copy your changes to it";
  if (count === 2) return "Copy your changes to both";
  return `Copy your changes to all ${groupedNumber(count)}`;
}

export function copiedLine(count: number, noun: CopyNoun): string {
  return count === 1 ? `Copied to 1 ${noun}.` : `Copied to ${groupedNumber(count)} ${noun}s.`;
}

export function stillReadingLine(count: number, noun: CopyNoun): string {
  return count === 1
    ? `1 more ${noun} is still being read. Any with the same tracks show up here when it's done.`
    : `${groupedNumber(count)} more ${noun}s are still being read. Any with the same tracks show up here when they're done.`;
}

// "episode" when the source and every file to change are TV episodes.
export function copyNoun(
  source: SessionFileRecord | undefined,
  targets: readonly (SessionFileRecord | undefined)[],
): CopyNoun {
  const tv = (file: SessionFileRecord | undefined) => file?.rename?.media_type === "tv";
  return tv(source) && targets.every(tv) ? "episode" : "file";
}

// The question asked before copying over files with changes of their own.
export function replaceQuestion(
  count: number,
  noun: CopyNoun,
  withOwnChanges: readonly string[],
): { title: string; message: string } {
  const title = count === 1 ? `Copy to 1 ${noun}?` : `Copy to ${groupedNumber(count)} ${noun}s?`;
  const names = withOwnChanges.map(fileName);
  const message =
    names.length === 1
      ? `${names[0]} has changes of its own to the same tracks. Copying replaces them.`
      : `${groupedNumber(names.length)} of them have changes of their own to the same tracks, which copying replaces: ${names.join(", ")}.`;
  return { title, message };
}

// What of the records makes the offer worth asking for again: the paths,
// each record's tracks without their evidence, whether it is being read,
// and its place in the queue.
export function offerSignature(
  files: readonly SessionFileRecord[],
  queueStatus: (path: string) => QueueStatus,
): string {
  return JSON.stringify(
    files.map((file) => [
      file.path,
      file.analyzing,
      queueStatus(file.path) ?? null,
      (file.tracks ?? []).map(({ evidence: _evidence, ...rest }) => rest),
    ]),
  );
}

interface Offer {
  path: string;
  toChange: string[];
  withOwnChanges: string[];
}

export interface CopyOfferView {
  count: number;
  noun: CopyNoun;
  names: string[];
  copiedCount: number | null;
  stillReading: number;
  busy: boolean;
  // Why the last copy from this file failed, or null.
  failure: string | null;
  onCopy: () => void;
}

export interface CopyOfferInput {
  store: SessionStore;
  files: readonly SessionFileRecord[];
  // The selected file's path, whatever row of it is selected.
  selectedPath: string | null;
  queueStatus: (path: string) => QueueStatus;
  applying: boolean;
  confirm: (message: ReactNode, options?: ConfirmOptions) => Promise<boolean>;
}

// Asks the native side which files match the selected one whenever the
// selection or the records change, and runs the copy.
export function useCopyOffer({
  store,
  files,
  selectedPath,
  queueStatus,
  applying,
  confirm,
}: CopyOfferInput): CopyOfferView {
  const [offer, setOffer] = useState<Offer | null>(null);
  const [copying, setCopying] = useState(false);
  const [lastCopy, setLastCopy] = useState<{ path: string; count: number } | null>(null);
  const [failure, setFailure] = useState<{ path: string; text: string } | null>(null);
  const asked = useRef(0);

  const selected = selectedPath ? files.find((file) => file.path === selectedPath) : undefined;
  const source = selected && !selected.analyzing ? selected.path : null;
  const signature = useMemo(() => offerSignature(files, queueStatus), [files, queueStatus]);

  useEffect(() => {
    const ask = ++asked.current;
    if (source === null) {
      setOffer(null);
      return;
    }
    store.matchingFiles(source).then(
      (answer) => {
        if (ask !== asked.current) return;
        setOffer({ path: source, toChange: answer?.to_change ?? [], withOwnChanges: answer?.with_own_changes ?? [] });
      },
      () => {
        if (ask === asked.current) setOffer(null);
      },
    );
  }, [store, source, signature]);

  const toChange = offer && offer.path === source ? offer.toChange : [];
  const byPath = new Map(files.map((file) => [file.path, file]));
  const noun = copyNoun(
    selected,
    toChange.map((path) => byPath.get(path)),
  );
  const stillReading = files.filter((file) => file.analyzing).length;

  const onCopy = useCallback(async () => {
    if (source === null || !offer || offer.path !== source || offer.toChange.length === 0) return;
    const targets = offer.toChange;
    if (offer.withOwnChanges.length > 0) {
      const question = replaceQuestion(targets.length, noun, offer.withOwnChanges);
      const yes = await confirm(question.message, {
        title: question.title,
        kind: "warning",
        okLabel: "Copy and replace",
        cancelLabel: "Cancel",
      });
      if (!yes) return;
    }
    setCopying(true);
    setFailure(null);
    try {
      const count = await store.copyTrackChoices(source, targets);
      setLastCopy({ path: source, count });
    } catch (error) {
      // The records stay as they were and the offer stands, with the reason.
      setFailure({ path: source, text: errorText(error) });
    } finally {
      setCopying(false);
    }
  }, [source, offer, noun, confirm, store]);

  return {
    count: toChange.length,
    noun,
    names: toChange.map(fileName),
    copiedCount: lastCopy && lastCopy.path === source ? lastCopy.count : null,
    stillReading,
    busy: copying || applying,
    failure: failure && failure.path === source ? failure.text : null,
    onCopy: () => void onCopy(),
  };
}
