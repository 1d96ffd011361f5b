import type { ButtonHTMLAttributes } from "react";
import { classNames } from "./Button";
import styles from "./Chip.module.css";

export interface ChipProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "onToggle"> {
  active: boolean;
  onToggle?: (active: boolean) => void;
}

// A toggle button: a click reports the negation of the current state.
export function Chip({ active, onToggle, className, onClick, ...rest }: ChipProps) {
  return (
    <button
      type="button"
      aria-pressed={active}
      className={classNames(styles.chip, active && styles.active, className)}
      onClick={(event) => {
        onClick?.(event);
        onToggle?.(!active);
      }}
      {...rest}
    />
  );
}
