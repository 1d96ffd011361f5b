import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { errorText } from "../bridge/bridge";
import { call, type BridgeLike } from "../bridge/commands";
import { Button, classNames } from "../controls/Button";
import { PauseIcon, PlayIcon } from "../controls/icons";
import { InfoTip } from "../controls/Tooltip";
import { clockText } from "../format/text";
import { Spinner } from "../controls/Spinner";
import { SaveFooter, SubtitleDialog } from "./SubtitleDialog";
import sync from "./SyncSubtitlesDialog.module.css";
import {
  clampOffset,
  decodePictures,
  defaultMaxOffsetMs,
  firstListed,
  lineCandidates,
  listedLines,
  nudgeLabel,
  nudgeSteps,
  offsetValueText,
  offsetWords,
  onScreen,
  pictureFor,
  pictureMarginMs,
  plainCueText,
  readTypedOffset,
  replayLeadMs,
  type DecodedPicture,
} from "./syncModel";
import { useSyncPreviewPlayer } from "./useSyncPreviewPlayer";
import type { SyncSession } from "../bridge/records";

export interface SyncSubtitlesDialogProps {
  bridge: BridgeLike;
  path: string;
  trackIndex: number;
  title: string;
  meta: string;
  onSave: (offsetMs: number) => Promise<unknown>;
  onClose: () => void;
}

interface Picking {
  heardAt: number;
  candidates: number[];
  selected: number;
}

const keyboardTip =
  "Keyboard: Space plays and pauses. , and . move the lines 50 ms earlier or later; with Shift, 1 s. Enter is Line is now.";
const linesTip =
  "Play, and press Line is now as you hear a line spoken. You'll then pick which line it was, and the track moves so that line starts at that moment.";

// Lines a subtitle track up with the film by eye: a minute of the film plays
// with the track's lines (or pictures) drawn over it at their shifted times,
// and one offset moves them all. Save stores the offset on the track.
export function SyncSubtitlesDialog({
  bridge,
  path,
  trackIndex,
  title,
  meta,
  onSave,
  onClose,
}: SyncSubtitlesDialogProps) {
  const [section, setSection] = useState(0);
  const [session, setSession] = useState<SyncSession | null>(null);
  const [sessionError, setSessionError] = useState<string | null>(null);
  const [savedOffset, setSavedOffset] = useState<number | null>(null);
  const [offset, setOffsetValue] = useState(0);
  const [offsetText, setOffsetText] = useState("0");
  const [pictures, setPictures] = useState<DecodedPicture[]>([]);
  const [now, setNow] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [aspect, setAspect] = useState(16 / 9);
  const [picking, setPicking] = useState<Picking | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [video, setVideo] = useState<HTMLVideoElement | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const firstSession = useRef(true);
  const request = useRef(0);

  const windowStart = session?.window.start_ms ?? 0;
  const windowLength = session?.window.len_ms ?? 0;
  const max = session?.max_offset_ms ?? defaultMaxOffsetMs;
  const cues = session?.cues ?? [];

  const player = useSyncPreviewPlayer(
    bridge,
    video,
    session ? path : null,
    windowStart,
    windowLength,
    session?.mime ?? "",
  );
  const ready = player.status === "ready";

  // The offset is moved from the stored one: until the first session has
  // said what that is, a nudge would be overwritten by it, so none is taken.
  const offsetKnown = savedOffset !== null;
  const setOffset = useCallback(
    (value: number) => {
      if (!offsetKnown) return;
      const kept = clampOffset(value, max);
      setOffsetValue(kept);
      setOffsetText(String(kept));
    },
    [max, offsetKnown],
  );

  useEffect(() => box.current?.focus(), []);

  // The session of the section; a late answer for an older one is dropped.
  useEffect(() => {
    const id = ++request.current;
    setSessionError(null);
    call(bridge, "get_sync_session", { path, trackIndex, section }).then(
      (answer) => {
        if (id !== request.current) return;
        setSession(answer);
        setNow(answer.window.start_ms);
        setPlaying(false);
        setPicking(null);
        if (firstSession.current) {
          firstSession.current = false;
          setSavedOffset(answer.offset_ms);
          setOffsetValue(answer.offset_ms);
          setOffsetText(String(answer.offset_ms));
        }
      },
      (error: unknown) => {
        if (id === request.current) setSessionError(errorText(error));
      },
    );
  }, [bridge, path, trackIndex, section]);
  useEffect(
    () => () => {
      request.current += 1;
    },
    [],
  );

  // The pictures of the stretch and 30 s either side.
  useEffect(() => {
    setPictures([]);
    if (!session?.has_images) return;
    let live = true;
    call(bridge, "get_sync_images", {
      path,
      trackIndex,
      startMs: Math.max(0, session.window.start_ms - pictureMarginMs),
      lenMs: session.window.len_ms + 2 * pictureMarginMs,
    }).then(
      (answer) => live && setPictures(decodePictures(answer)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [bridge, path, trackIndex, session]);

  // The clock follows the video on every frame.
  useEffect(() => {
    let frame = 0;
    const tick = () => {
      if (video) {
        setNow(windowStart + video.currentTime * 1000);
        setPlaying(!video.paused && !video.ended);
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [video, windowStart]);

  const togglePlay = () => {
    if (!video || !ready) return;
    if (video.paused || video.ended) {
      if (video.ended) video.currentTime = 0;
      void video.play().catch(() => undefined);
    } else {
      video.pause();
    }
  };

  const lineIsNow = () => {
    if (!video || !ready || cues.length === 0) return;
    video.pause();
    const heardAt = now;
    const found = lineCandidates(cues, offset, heardAt);
    if (found) setPicking({ heardAt, candidates: found.candidates, selected: found.nearest });
  };

  const choose = (at: number) => {
    if (!picking) return;
    setOffset(picking.heardAt - cues[at]!.start_ms);
    const heardAt = picking.heardAt;
    setPicking(null);
    if (video) {
      video.currentTime = Math.max(0, heardAt - windowStart - replayLeadMs) / 1000;
      void video.play().catch(() => undefined);
    }
  };

  const commitTyped = () => {
    const typed = readTypedOffset(offsetText);
    if (typed === null) setOffsetText(String(offset));
    else setOffset(typed);
  };

  const save = () => {
    setSaving(true);
    setSaveError(null);
    onSave(offset).then(onClose, (error: unknown) => {
      setSaveError(errorText(error));
      setSaving(false);
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (event.key === "Escape") {
      event.preventDefault();
      if (picking) setPicking(null);
      else onClose();
      return;
    }
    if (target instanceof HTMLInputElement && target.type !== "range") return;
    if (picking && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
      event.preventDefault();
      const at = picking.candidates.indexOf(picking.selected);
      const next = event.key === "ArrowUp" ? Math.max(0, at - 1) : Math.min(picking.candidates.length - 1, at + 1);
      setPicking({ ...picking, selected: picking.candidates[next]! });
    } else if (event.key === " ") {
      event.preventDefault();
      if (!picking) togglePlay();
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (picking) choose(picking.selected);
      else lineIsNow();
    } else if (event.key === "," || event.key === "<") {
      event.preventDefault();
      setOffset(offset - (event.shiftKey || event.key === "<" ? 1000 : 50));
    } else if (event.key === "." || event.key === ">") {
      event.preventDefault();
      setOffset(offset + (event.shiftKey || event.key === ">" ? 1000 : 50));
    }
  };

  const windowEnd = windowStart + windowLength;
  const changed = savedOffset !== null && savedOffset !== offset;
  const headerMeta = session
    ? `${meta} · previewing ${clockText(windowStart, false)}–${clockText(windowEnd, false)}, ${session.window.lines} ${session.window.lines === 1 ? "line" : "lines"}`
    : meta;
  const early = cues.filter((cue) => cue.start_ms + offset < 0).length;
  const showing = cues.filter((cue) => onScreen(cue, offset, now));
  const listStart = firstListed(cues, offset, now);
  const listed = picking
    ? picking.candidates
    : cues.slice(listStart, listStart + listedLines).map((_, at) => listStart + at);
  const stageHeight = `min(max(150px, calc(100vh - 515px)), calc((min(920px, 100vw - 48px) - 40px) / ${aspect}), 520px)`;

  const cueLabel = (at: number) => {
    const cue = cues[at]!;
    const text = plainCueText(cue.text);
    const picture = pictureFor(pictures, cue);
    if (picture && picture.parts.length > 0) {
      return (
        <span className={sync.strip}>
          {picture.parts.map((part, n) => (
            <img key={n} src={part.url} alt={text || "A subtitle"} />
          ))}
        </span>
      );
    }
    if (text) return <span className={sync.lineText}>{text}</span>;
    return <span className={sync.lineText}>{session?.is_image_based ? "A picture subtitle" : "(blank line)"}</span>;
  };

  const footer = (
    <SaveFooter
      note="The file is re-timed when you Apply or encode it."
      error={saveError}
      saving={saving}
      nothingToSave={!session || !changed}
      onCancel={onClose}
      onSave={save}
    />
  );

  return (
    <SubtitleDialog
      title={`Sync subtitles — ${title}`}
      meta={headerMeta}
      closeLabel="Close sync subtitles"
      onClose={onClose}
      footer={footer}
      wide
    >
      <div
        ref={box}
        className={sync.body}
        tabIndex={-1}
        role="group"
        aria-label={`Sync subtitles — ${title}`}
        onKeyDown={onKeyDown}
        data-testid="sync-dialog"
      >
        {sessionError !== null && !session ? (
          <div className={sync.sessionError} role="alert">
            {sessionError}
          </div>
        ) : (
          <>
            <div className={sync.stage} style={{ height: stageHeight, aspectRatio: String(aspect) }}>
              <video
                ref={setVideo}
                className={sync.video}
                playsInline
                preload="auto"
                onClick={togglePlay}
                onLoadedMetadata={(event) => {
                  const { videoWidth, videoHeight } = event.currentTarget;
                  if (videoWidth > 0 && videoHeight > 0) setAspect(videoWidth / videoHeight);
                }}
                data-testid="sync-video"
              />
              {ready && (
                <div className={sync.overlay} data-testid="sync-overlay">
                  {showing.map((cue) => {
                    const picture = pictureFor(pictures, cue);
                    if (picture && picture.parts.length > 0) {
                      return picture.parts.map((part, n) => (
                        <img
                          key={`${cue.start_ms}-${n}`}
                          className={sync.picturePart}
                          src={part.url}
                          alt=""
                          style={{
                            left: `${part.left * 100}%`,
                            top: `${part.top * 100}%`,
                            width: `${part.width * 100}%`,
                          }}
                          data-testid="sync-picture"
                        />
                      ));
                    }
                    const text = plainCueText(cue.text);
                    return (
                      <div
                        key={cue.start_ms}
                        className={text ? sync.caption : classNames(sync.caption, sync.marker)}
                        data-testid="sync-caption"
                      >
                        {text || "▮ subtitle on screen"}
                      </div>
                    );
                  })}
                </div>
              )}
              {(!session || player.status === "loading" || player.status === "idle") && (
                <div className={sync.cover}>
                  <Spinner />
                  <span>Preparing preview…</span>
                </div>
              )}
              {player.status === "error" && (
                <div className={sync.cover} role="alert">
                  {player.error}
                </div>
              )}
            </div>

            <div className={sync.transport}>
              <button
                type="button"
                className={sync.play}
                aria-label={playing ? "Pause" : "Play"}
                disabled={!ready}
                onClick={togglePlay}
              >
                {playing ? <PauseIcon size={14} /> : <PlayIcon size={14} />}
              </button>
              <input
                type="range"
                className={sync.slider}
                min={0}
                max={windowLength}
                step={100}
                value={Math.max(0, Math.min(windowLength, now - windowStart))}
                disabled={!ready}
                aria-label="Position in the preview"
                onChange={(event) => {
                  const value = Number(event.target.value);
                  if (video) video.currentTime = value / 1000;
                  setNow(windowStart + value);
                }}
              />
              <span className={sync.clock} data-testid="sync-clock">
                {clockText(now, true)} / {clockText(windowEnd, false)}
              </span>
              <Button variant="tiny" disabled={!session} onClick={() => setSection((value) => value + 1)}>
                Try another section
              </Button>
            </div>

            <div className={sync.panels}>
              <div className={sync.panel}>
                <span className={sync.label}>
                  Offset <InfoTip tip={keyboardTip} />
                </span>
                <div className={sync.offsetLine}>
                  <span
                    className={offset === 0 ? sync.offsetValue : classNames(sync.offsetValue, sync.accent)}
                    data-testid="sync-offset"
                  >
                    {offsetValueText(offset)}
                  </span>
                  <span className={sync.offsetWords}>{offsetWords(offset)}</span>
                </div>
                <div className={sync.nudges}>
                  {nudgeSteps.map((step) => (
                    <Button
                      key={step}
                      variant="tiny"
                      className={sync.nudge}
                      aria-label={`${step < 0 ? "Earlier" : "Later"} by ${Math.abs(step)} milliseconds`}
                      disabled={!offsetKnown}
                      onClick={() => setOffset(offset + step)}
                    >
                      {nudgeLabel(step)}
                    </Button>
                  ))}
                </div>
                <div className={sync.typedRow}>
                  <input
                    className={sync.typed}
                    inputMode="numeric"
                    aria-label="Offset in milliseconds"
                    disabled={!offsetKnown}
                    value={offsetText}
                    onChange={(event) => setOffsetText(event.target.value)}
                    onBlur={commitTyped}
                    onKeyDown={(event) => {
                      if (event.key === "Enter") {
                        event.preventDefault();
                        commitTyped();
                      }
                    }}
                  />
                  <span className={sync.unit}>ms</span>
                  <Button variant="tiny" disabled={offset === 0} onClick={() => setOffset(0)}>
                    Reset
                  </Button>
                </div>
              </div>

              <div className={picking ? classNames(sync.panel, sync.picking) : sync.panel}>
                <div className={sync.linesHead}>
                  <span className={sync.label}>
                    {picking ? "Which line did you just hear?" : "Lines"}{" "}
                    <InfoTip
                      tip={
                        picking
                          ? `Heard at ${clockText(picking.heardAt, true)}. Click the line, or use the arrow keys and Enter. Escape cancels.`
                          : linesTip
                      }
                    />
                  </span>
                  {picking ? (
                    <Button variant="tiny" onClick={() => setPicking(null)}>
                      Cancel
                    </Button>
                  ) : (
                    <Button variant="primary" disabled={cues.length === 0 || !ready} onClick={lineIsNow}>
                      Line is now
                    </Button>
                  )}
                </div>
                {cues.length === 0 ? (
                  <div className={sync.empty}>{session ? "This track has no lines." : "…"}</div>
                ) : picking ? (
                  <div role="listbox" aria-label="Lines near that moment" className={sync.lines}>
                    {picking.candidates.map((at) => (
                      <button
                        key={at}
                        type="button"
                        role="option"
                        aria-selected={at === picking.selected}
                        className={
                          at === picking.selected
                            ? classNames(sync.line, sync.option, sync.selected)
                            : classNames(sync.line, sync.option)
                        }
                        onMouseEnter={() => setPicking({ ...picking, selected: at })}
                        onClick={() => choose(at)}
                      >
                        <span className={sync.lineTime}>{clockText(cues[at]!.start_ms + offset, true)}</span>
                        {cueLabel(at)}
                      </button>
                    ))}
                  </div>
                ) : (
                  <div className={sync.lines} data-testid="sync-lines">
                    {listed.map((at) => {
                      const cue = cues[at]!;
                      const up = onScreen(cue, offset, now);
                      const past = cue.start_ms + offset <= now && !up;
                      return (
                        <div
                          key={at}
                          className={classNames(sync.line, up ? sync.current : undefined, past ? sync.past : undefined)}
                        >
                          <span className={sync.lineTime}>{clockText(cue.start_ms + offset, true)}</span>
                          {cueLabel(at)}
                        </div>
                      );
                    })}
                  </div>
                )}
              </div>
            </div>
            {early > 0 && (
              <div className={sync.warning} role="status">
                {early === 1
                  ? "The first line would start before the film does, and is dropped when the file is written."
                  : `The first ${early} lines would start before the film does, and are dropped when the file is written.`}
              </div>
            )}
          </>
        )}
      </div>
    </SubtitleDialog>
  );
}
