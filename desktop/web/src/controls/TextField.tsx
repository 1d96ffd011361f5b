import { useId, type InputHTMLAttributes, type ReactNode } from "react";
import { classNames } from "./Button";
import styles from "./Field.module.css";

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: ReactNode;
  hint?: ReactNode;
  mono?: boolean;
}

// Wraps a control in the label-above, hint-below column when either is given.
export function FieldFrame({ id, label, hint, children }: { id: string; label?: ReactNode; hint?: ReactNode; children: ReactNode }) {
  if (label === undefined && hint === undefined) return <>{children}</>;
  return (
    <div className={styles.wrap}>
      {label !== undefined && (
        <label className={styles.label} htmlFor={id}>
          {label}
        </label>
      )}
      {children}
      {hint !== undefined && <span className={styles.hint}>{hint}</span>}
    </div>
  );
}

export function TextField({ label, hint, mono = false, readOnly, className, id, type = "text", ...rest }: TextFieldProps) {
  const ownId = useId();
  const inputId = id ?? ownId;
  return (
    <FieldFrame id={inputId} label={label} hint={hint}>
      <input
        id={inputId}
        type={type}
        readOnly={readOnly}
        className={classNames(styles.field, mono && styles.mono, readOnly && styles.readonly, className)}
        {...rest}
      />
    </FieldFrame>
  );
}
