import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { pageBridge, errorText } from "../bridge/bridge";
import { call, follow, followReconnect, type BridgeLike, type FinishCountdown } from "../bridge/commands";
import { Button } from "../controls/Button";
import { useModal } from "../controls/useModal";
import styles from "./FinishCountdownDialog.module.css";

// Whole seconds left until the deadline, never below 0.
export function secondsLeft(deadlineMs: number, nowMs: number): number {
  return Math.max(0, Math.ceil((deadlineMs - nowMs) / 1000));
}

// The pending sleep or shutdown after a queue run, with its countdown. It
// learns everything from the native side and shows over any stage. Where the
// system can't sleep or shut down (`powerAvailable` false) a countdown is
// withdrawn at once and the dialog only says so.
export function FinishCountdownDialog({
  bridge,
  powerAvailable = true,
}: {
  bridge?: BridgeLike;
  powerAvailable?: boolean;
}) {
  const [shared] = useState(() => bridge ?? pageBridge());
  const [pending, setPending] = useState<FinishCountdown | null>(null);
  // A sleep or shut down the system would not take, and what the native
  // side says of it (none when the page withdrew the countdown itself).
  const [unavailable, setUnavailable] = useState<{ action: FinishCountdown["action"]; message?: string } | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const cancelRef = useRef<HTMLButtonElement>(null);

  // The clock is read with the countdown it is shown with: the tick only runs
  // while a countdown is shown, so the last reading may be long past.
  const show = (countdown: FinishCountdown) => {
    setNow(Date.now());
    setPending(countdown);
  };

  useEffect(() => {
    let live = true;
    const stops = [
      follow(shared, "queue:finish-action", (countdown) => {
        setFailure(null);
        show(countdown);
      }),
      follow(shared, "queue:finish-action-ended", () => {
        setFailure(null);
        setPending(null);
      }),
      // Skipped at the end of the run, or refused when it fell due.
      follow(shared, "queue:notice", (notice) => {
        if (notice?.finish_action !== "sleep" && notice?.finish_action !== "shutdown") return;
        setPending(null);
        setUnavailable({ action: notice.finish_action, message: notice.message });
      }),
      // The countdown may have started or ended while the connection was
      // lost: the native side's answer is the one to show.
      followReconnect(shared, () => {
        call(shared, "get_queue_finish", {}).then(
          (countdown) => {
            if (!live) return;
            setNow(Date.now());
            setPending(countdown ?? null);
          },
          () => undefined,
        );
      }),
    ];
    call(shared, "get_queue_finish", {}).then(
      (countdown) => {
        if (!live || !countdown) return;
        setNow(Date.now());
        setPending((shown) => shown ?? countdown);
      },
      () => undefined,
    );
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, [shared]);

  useEffect(() => {
    if (!pending) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [pending]);

  useEffect(() => {
    if (!pending || powerAvailable) return;
    setUnavailable({ action: pending.action });
    setPending(null);
    call(shared, "cancel_queue_finish", {}).catch(() => undefined);
  }, [pending, powerAvailable, shared]);

  const open = pending !== null || unavailable !== null;
  useEffect(() => {
    if (open) cancelRef.current?.focus();
  }, [open]);

  // The dialog goes at once; should the native side refuse, the countdown
  // still runs there, so it is read again and shown with the refusal.
  const cancel = () => {
    setPending(null);
    setFailure(null);
    call(shared, "cancel_queue_finish", {}).catch(async (error: unknown) => {
      const text = errorText(error);
      try {
        const countdown = await call(shared, "get_queue_finish", {});
        if (countdown) {
          show(countdown);
          setFailure(`The countdown could not be cancelled: ${text}`);
        }
      } catch {
        // Nothing more can be learnt; the native side still ends it.
      }
    });
  };
  const runNow = () => {
    setPending(null);
    setFailure(null);
    call(shared, "run_queue_finish_now", {}).catch(() => undefined);
  };
  const close = () => setUnavailable(null);
  const box = useRef<HTMLDivElement>(null);
  useModal(box, unavailable !== null ? close : cancel, open);

  if (unavailable !== null) {
    const sleeping = unavailable.action === "sleep";
    return (
      <CountdownFrame box={box} title={sleeping ? "Can\u2019t go to sleep" : "Can\u2019t shut down"}>
        <div className={styles.message}>
          {unavailable.message ??
            `The queue is done. This system can\u2019t ${sleeping ? "put the PC to sleep" : "shut the PC down"} from QuillBarrow (it couldn\u2019t reach logind), so nothing happens.`}
        </div>
        <div className={styles.actions}>
          <Button ref={cancelRef} onClick={close}>
            Close
          </Button>
        </div>
      </CountdownFrame>
    );
  }
  if (!pending) return null;

  const sleep = pending.action === "sleep";
  const seconds = secondsLeft(pending.deadline_ms, now);
  return (
    <CountdownFrame box={box} title={sleep ? "Going to sleep" : "Shutting down"}>
      <div className={styles.message}>
        The queue is done. {sleep ? "The PC goes to sleep" : "The PC shuts down"} in{" "}
        <span className={styles.seconds} data-testid="finish-seconds">
          {seconds}
        </span>{" "}
        {seconds === 1 ? "second" : "seconds"}.
      </div>
      <div className={styles.hint}>
        Cancel stops it this time only. To stop it for every queue, change it in Settings &gt; General.
      </div>
      {failure && (
        <div className={styles.failure} role="alert">
          {failure}
        </div>
      )}
      <div className={styles.actions}>
        <Button ref={cancelRef} onClick={cancel}>
          Cancel
        </Button>
        {sleep ? (
          <Button variant="primary" onClick={runNow}>
            Sleep now
          </Button>
        ) : (
          <Button variant="primary" className={styles.dangerButton} onClick={runNow}>
            Shut down now
          </Button>
        )}
      </div>
    </CountdownFrame>
  );
}

// The dialog's frame: a modal alert titled as what is about to happen.
function CountdownFrame({
  box,
  title,
  children,
}: {
  box: RefObject<HTMLDivElement | null>;
  title: string;
  children: ReactNode;
}) {
  return (
    <div className={styles.backdrop}>
      <div
        ref={box}
        className={styles.dialog}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="finish-countdown-title"
      >
        <div id="finish-countdown-title" className={styles.title}>
          {title}
        </div>
        {children}
      </div>
    </div>
  );
}
