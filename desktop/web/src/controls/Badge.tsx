import type { HTMLAttributes } from "react";
import { classNames } from "./Button";
import styles from "./Badge.module.css";

export type BadgeStatus = "keep" | "remove" | "pending" | "neutral";

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  status?: BadgeStatus;
}

export function Badge({ status = "neutral", className, ...rest }: BadgeProps) {
  return <span className={classNames(styles.badge, styles[status], className)} {...rest} />;
}
