import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../bridge/bridge";
import { Button } from "./Button";
import { useModal } from "./useModal";
import styles from "./ConfirmDialog.module.css";

export interface ConfirmOptions {
  title?: string;
  kind?: "warning" | "info";
  okLabel?: string;
  cancelLabel?: string;
}

type Confirm = (message: ReactNode, options?: ConfirmOptions) => Promise<boolean>;
type Alert = (message: ReactNode, options?: ConfirmOptions) => Promise<void>;

interface OpenRequest {
  mode: "confirm" | "alert";
  message: ReactNode;
  options: ConfirmOptions;
  answer: (confirmed: boolean) => void;
}

const ConfirmContext = createContext<{ confirm: Confirm; alert: Alert } | null>(null);

export function ConfirmDialog({ request, onAnswer }: { request: OpenRequest; onAnswer: (confirmed: boolean) => void }) {
  const okRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const warningConfirm = request.mode === "confirm" && request.options.kind === "warning";

  useEffect(() => {
    (warningConfirm ? cancelRef : okRef).current?.focus();
  }, [request, warningConfirm]);
  useModal(box, () => onAnswer(false));

  const okLabel = request.options.okLabel ?? (request.mode === "alert" ? "OK" : "Confirm");
  return (
    <div className={styles.backdrop} onClick={() => onAnswer(false)}>
      <div
        ref={box}
        className={styles.dialog}
        role="alertdialog"
        aria-modal="true"
        aria-label={request.options.title}
        onClick={(event) => event.stopPropagation()}
      >
        {request.options.title !== undefined && (
          <div className={request.options.kind === "warning" ? `${styles.title} ${styles.warning}` : styles.title}>
            {request.options.title}
          </div>
        )}
        <div className={styles.message}>{request.message}</div>
        <div className={styles.actions}>
          {request.mode === "confirm" && (
            <Button ref={cancelRef} onClick={() => onAnswer(false)}>
              {request.options.cancelLabel ?? "Cancel"}
            </Button>
          )}
          <Button ref={okRef} variant={warningConfirm ? "danger" : "primary"} onClick={() => onAnswer(true)}>
            {okLabel}
          </Button>
        </div>
      </div>
    </div>
  );
}

// Holds at most one open question; a new one replaces it, and the replaced
// one is answered as cancelled so that its caller goes on.
export function ConfirmProvider({ children }: { children: ReactNode }) {
  const [request, setRequest] = useState<OpenRequest | null>(null);
  const open = useRef<OpenRequest | null>(null);

  const show = useCallback((next: OpenRequest) => {
    const replaced = open.current;
    open.current = next;
    setRequest(next);
    replaced?.answer(false);
  }, []);

  const confirm = useCallback<Confirm>(
    (message, options = {}) =>
      new Promise<boolean>((resolve) => show({ mode: "confirm", message, options, answer: resolve })),
    [show],
  );
  const alert = useCallback<Alert>(
    (message, options = {}) =>
      new Promise<void>((resolve) => show({ mode: "alert", message, options, answer: () => resolve() })),
    [show],
  );

  const answer = (confirmed: boolean) => {
    const current = open.current;
    open.current = null;
    setRequest(null);
    current?.answer(confirmed);
  };

  return (
    <ConfirmContext.Provider value={{ confirm, alert }}>
      {children}
      {request && <ConfirmDialog request={request} onAnswer={answer} />}
    </ConfirmContext.Provider>
  );
}

export function useConfirm(): Confirm {
  const context = useContext(ConfirmContext);
  if (!context) throw new Error("useConfirm() must be called within a ConfirmProvider");
  return context.confirm;
}

export function useAlert(): Alert {
  const context = useContext(ConfirmContext);
  if (!context) throw new Error("useAlert() must be called within a ConfirmProvider");
  return context.alert;
}

// Shows a failed call's text, unchanged, in an in-page message.
export function useFailureAlert(): (error: unknown) => Promise<void> {
  const alert = useAlert();
  return useCallback((error: unknown) => alert(errorText(error)), [alert]);
}
