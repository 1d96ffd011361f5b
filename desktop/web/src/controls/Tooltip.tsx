import {
  cloneElement,
  isValidElement,
  useEffect,
  useId,
  useRef,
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

// Shows the bubble while the element is hovered or focused by the keyboard.
// The bubble is placed once, where its anchor was: anything that can move
// the anchor, cover it or take it away without a pointer leaving it (a
// scroll, a press, Escape, the window losing focus, the tip turned off)
// hides it, so no bubble stays behind on screen.
export function useBubble(enabled = true) {
  const [placement, setPlacement] = useState<BubblePlacement | null>(null);
  // A press focuses its button: that focus is the pointer's, not a reason to show.
  const pressed = useRef(false);
  const shown = enabled && placement !== null;
  useEffect(() => {
    if (!enabled) setPlacement(null);
  }, [enabled]);
  useEffect(() => {
    if (!shown) return;
    const hide = () => setPlacement(null);
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") hide();
    };
    const press = () => {
      pressed.current = true;
      hide();
    };
    window.addEventListener("scroll", hide, true);
    window.addEventListener("resize", hide);
    window.addEventListener("blur", hide);
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", escape, true);
    return () => {
      window.removeEventListener("scroll", hide, true);
      window.removeEventListener("resize", hide);
      window.removeEventListener("blur", hide);
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", escape, true);
    };
  }, [shown]);
  const place = (event: MouseEvent<HTMLElement> | FocusEvent<HTMLElement>) => {
    if (!enabled) return;
    const rect = event.currentTarget.getBoundingClientRect();
    setPlacement(placeBubble(rect, window.innerWidth));
  };
  const handlers = {
    onMouseEnter: (event: MouseEvent<HTMLElement>) => {
      pressed.current = false;
      place(event);
    },
    onPointerDown: () => {
      pressed.current = true;
    },
    onFocus: (event: FocusEvent<HTMLElement>) => {
      if (!pressed.current) place(event);
    },
    onMouseLeave: () => {
      pressed.current = false;
      setPlacement(null);
    },
    onBlur: () => setPlacement(null),
  };
  return { placement: shown ? placement : null, handlers };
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
  const off = content === undefined || content === null || content === false || !isValidElement(children);
  const { placement, handlers } = useBubble(!off);
  if (off) return <>{children}</>;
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
