import {
  cloneElement,
  isValidElement,
  useId,
  useState,
  type FocusEvent,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { placeBubble, type BubblePlacement } from "./bubble";
import styles from "./Tooltip.module.css";

// The bubble, drawn in a layer on the document body so nothing clips it.
export function Bubble({ placement, children }: { placement: BubblePlacement; children: ReactNode }) {
  return createPortal(
    <div
      role="tooltip"
      className={styles.bubble}
      style={{
        left: placement.x,
        top: placement.y,
        transform: placement.above ? "translate(-50%, -100%)" : "translate(-50%, 0)",
      }}
    >
      {children}
    </div>,
    document.body,
  );
}

// Shows the bubble while the element is hovered or focused.
export function useBubble() {
  const [placement, setPlacement] = useState<BubblePlacement | null>(null);
  const show = (event: MouseEvent<HTMLElement> | FocusEvent<HTMLElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    setPlacement(placeBubble(rect, window.innerWidth));
  };
  const hide = () => setPlacement(null);
  return { placement, handlers: { onMouseEnter: show, onFocus: show, onMouseLeave: hide, onBlur: hide } };
}

export function InfoTip({ tip }: { tip: string }) {
  const { placement, handlers } = useBubble();
  return (
    <>
      <span className={styles.info} tabIndex={0} role="img" aria-label={tip} {...handlers}>
        i
      </span>
      {placement && <Bubble placement={placement}>{tip}</Bubble>}
    </>
  );
}

export interface TooltipProps {
  content?: ReactNode | false;
  children: ReactNode;
}

export function Tooltip({ content, children }: TooltipProps) {
  const id = useId();
  const { placement, handlers } = useBubble();
  if (content === undefined || content === null || content === false || !isValidElement(children))
    return <>{children}</>;
  const child = children as ReactElement<{ "aria-describedby"?: string }>;
  return (
    <span className={styles.wrap} {...handlers}>
      {cloneElement(child, { "aria-describedby": id })}
      <span id={id} hidden>
        {content}
      </span>
      {placement && <Bubble placement={placement}>{content}</Bubble>}
    </span>
  );
}
