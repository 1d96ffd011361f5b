import { useLayoutEffect, useRef, type ReactNode } from "react";
import { BrandMark, GearIcon } from "../controls/icons";
import { classNames } from "../controls/Button";
import styles from "./AppHeader.module.css";

export type Stage = "compress" | "organise" | "queue";

export interface StageTab {
  stage: Stage;
  label: string;
  count: number;
  available: boolean;
}

export interface AppHeaderProps {
  compact: boolean;
  tabs: StageTab[];
  activeStage: Stage | null;
  onSelectStage: (stage: Stage) => void;
  onAddFiles: () => void;
  onAddFolder: () => void;
  onClear: () => void;
  clearDisabled: boolean;
  onOpenSettings?: () => void;
  // Tools: open or not, and the toggle; no Tools button without a toggle.
  toolsOpen?: boolean;
  onToggleTools?: () => void;
  // Shown before the actions: the core version.
  extra?: ReactNode;
}

function Wordmark({ compact }: { compact: boolean }) {
  return (
    <h1 className={classNames(styles.wordmark, compact && styles.wordmarkCompact)}>
      Quill<span className={styles.accent}>Barrow</span>
    </h1>
  );
}

// The width that lines the first tab's right edge up with the file pane
// below: the pane width minus the brand's width, never below 0; null when
// the pane width can't be read.
export function firstTabWidth(paneWidthText: string, brandWidth: number): number | null {
  const pane = Number.parseFloat(paneWidthText);
  if (!Number.isFinite(pane)) return null;
  return Math.max(pane - brandWidth, 0);
}

export function AppHeader(props: AppHeaderProps) {
  const {
    compact,
    tabs,
    activeStage,
    onSelectStage,
    onAddFiles,
    onAddFolder,
    onClear,
    clearDisabled,
    onOpenSettings,
    extra,
  } = props;
  const { toolsOpen = false, onToggleTools } = props;
  const toolsButton = (large: boolean) =>
    onToggleTools && (
      <button
        type="button"
        className={classNames(large ? styles.largeButton : styles.smallButton, toolsOpen && styles.toolsPressed)}
        aria-pressed={toolsOpen}
        onClick={onToggleTools}
      >
        Tools
      </button>
    );
  const brand = useRef<HTMLDivElement>(null);
  const firstTab = useRef<HTMLButtonElement>(null);

  useLayoutEffect(() => {
    if (!compact) return;
    const measure = () => {
      if (!brand.current || !firstTab.current) return;
      const paneWidth = getComputedStyle(document.documentElement).getPropertyValue("--qb-file-pane-width");
      const width = firstTabWidth(paneWidth, brand.current.getBoundingClientRect().width);
      if (width === null) return;
      firstTab.current.style.flex = `0 0 ${width}px`;
      firstTab.current.style.width = `${width}px`;
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [compact]);

  const actions = (
    <>
      {extra}
      <button type="button" className={compact ? styles.smallButton : styles.largeButton} onClick={onAddFiles}>
        Add files
      </button>
      <button type="button" className={compact ? styles.smallButton : styles.largeButton} onClick={onAddFolder}>
        Add folder
      </button>
      <button
        type="button"
        className={compact ? styles.smallButton : styles.largeButton}
        onClick={onClear}
        disabled={clearDisabled}
      >
        Clear
      </button>
      <button
        type="button"
        className={classNames(styles.iconButton, compact ? styles.iconSmall : styles.iconLarge)}
        aria-label="Settings"
        onClick={onOpenSettings}
        disabled={!onOpenSettings}
      >
        <GearIcon size={compact ? 17 : 20} />
      </button>
    </>
  );

  if (!compact) {
    return (
      <header className={styles.full}>
        <div className={styles.brand}>
          <BrandMark size={26} />
          <div>
            <Wordmark compact={false} />
            <div className={styles.tagline}>Clean up your video library</div>
          </div>
        </div>
        <div className={styles.actions}>
          {toolsButton(true)}
          {onToggleTools && <span className={styles.divider} aria-hidden="true" />}
          {actions}
        </div>
      </header>
    );
  }

  return (
    <header className={styles.compact}>
      <div className={styles.compactBrand} ref={brand}>
        <BrandMark size={19} />
        <Wordmark compact />
      </div>
      <nav className={styles.tabs} aria-label="Stages">
        {tabs.map((tab, index) => {
          const active = tab.stage === activeStage;
          return (
            <button
              key={tab.stage}
              ref={index === 0 ? firstTab : undefined}
              type="button"
              className={classNames(styles.tab, active && styles.active)}
              aria-current={active ? "page" : undefined}
              disabled={!tab.available}
              onClick={() => onSelectStage(tab.stage)}
            >
              {tab.label}
              <span className={styles.count}>{tab.count}</span>
            </button>
          );
        })}
        <div className={styles.toolsSlot}>{toolsButton(false)}</div>
      </nav>
      <div className={styles.compactActions}>{actions}</div>
    </header>
  );
}
