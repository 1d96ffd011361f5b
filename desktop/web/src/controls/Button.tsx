import type { ComponentPropsWithRef } from "react";
import styles from "./Button.module.css";

export type ButtonVariant = "default" | "primary" | "danger" | "tiny" | "icon";

export interface ButtonProps extends ComponentPropsWithRef<"button"> {
  variant?: ButtonVariant;
}

export function classNames(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}

const variantClasses: Record<ButtonVariant, (string | undefined)[]> = {
  default: [styles.btn],
  primary: [styles.btn, styles.primary],
  // The danger variant stands alone: a text-style button without the base look.
  danger: [styles.danger],
  tiny: [styles.btn, styles.tiny],
  icon: [styles.btn, styles.icon],
};

export function Button({ variant = "default", className, type = "button", ...rest }: ButtonProps) {
  return <button type={type} className={classNames(...variantClasses[variant], className)} {...rest} />;
}
