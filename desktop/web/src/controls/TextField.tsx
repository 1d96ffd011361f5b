import { useId, type InputHTMLAttributes, type ReactNode } from "react";
import { classNames } from "./Button";
import styles from "./Field.module.css";

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: ReactNode;
  hint?: ReactNode;
  // Why what was typed was refused, shown under the box.
  error?: string | null;
  // What was taken but may not do what was meant, shown under the box.
  warning?: string | null;
  mono?: boolean;
}

// Wraps a control in the label-above, hint-below column when either is given.
export function FieldFrame({
  id,
  label,
  hint,
  error,
  warning,
  children,
}: {
  id: string;
  label?: ReactNode;
  hint?: ReactNode;
  error?: string | null;
  warning?: string | null;
  children: ReactNode;
}) {
  if (label === undefined && hint === undefined && !error && !warning) return <>{children}</>;
  return (
    <div className={styles.wrap}>
      {label !== undefined && (
        <label className={styles.label} htmlFor={id}>
          {label}
        </label>
      )}
      {children}
      {hint !== undefined && <span className={styles.hint}>{hint}</span>}
      {error && (
        <span className={styles.error} id={`${id}-error`} role="alert">
          {error}
        </span>
      )}
      {warning && !error && (
        <span className={styles.warning} id={`${id}-warning`} role="status">
          {warning}
        </span>
      )}
    </div>
  );
}

export function TextField({
  label,
  hint,
  error,
  warning,
  mono = false,
  readOnly,
  className,
  id,
  type = "text",
  ...rest
}: TextFieldProps) {
  const ownId = useId();
  const inputId = id ?? ownId;
  return (
    <FieldFrame id={inputId} label={label} hint={hint} error={error} warning={warning}>
      <input
        id={inputId}
        type={type}
        readOnly={readOnly}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? `${inputId}-error` : warning ? `${inputId}-warning` : undefined}
        className={classNames(
          styles.field,
          mono && styles.mono,
          readOnly && styles.readonly,
          error && styles.invalid,
          className,
        )}
        {...rest}
      />
    </FieldFrame>
  );
}
