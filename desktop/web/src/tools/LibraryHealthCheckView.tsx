import { useMemo, useState } from "react";
import type { BridgeLike } from "../bridge/commands";
import { Badge } from "../controls/Badge";
import { Button } from "../controls/Button";
import { Chip } from "../controls/Chip";
import { useConfirm } from "../controls/ConfirmDialog";
import { groupedNumber } from "../format/text";
import { useLanguageList } from "../settings/languages";
import { useSettings } from "../settings/SettingsProvider";
import { chooseFolder } from "../shell/platform";
import {
  healthProblems,
  healthView,
  problemLabel,
  splitReportPath,
  type HealthCheck,
  type HealthFilter,
} from "./healthCheck";
import styles from "./LibraryHealthCheckView.module.css";
import type { HealthReport } from "../bridge/records";

// More files than this ask before they go to Organise.
export const openWithoutAsking = 25;

export interface HealthCheckViewProps {
  bridge: BridgeLike;
  health: HealthCheck;
  onBack: () => void;
  onOpenInOrganise: (paths: string[]) => void;
}

export function statusText(health: Pick<HealthCheck, "phase" | "checked" | "total" | "error" | "cancelled">): string {
  const { phase, checked, total } = health;
  if (phase === "idle") return "Nothing checked yet.";
  if (phase === "running")
    return total > 0 ? `Checked ${groupedNumber(checked)} of ${groupedNumber(total)} files…` : "Finding videos…";
  if (health.error !== null) return "The check couldn't run.";
  if (health.cancelled) return `Stopped after ${groupedNumber(checked)} of ${groupedNumber(total)} files.`;
  return `Checked ${groupedNumber(checked)} ${checked === 1 ? "file" : "files"}.`;
}

export function headlineText(visible: number, checked: number, running: boolean, showUnsure: boolean): string {
  if (visible === 0)
    return running ? "No problems so far, only things worth a look." : "No problems, only things worth a look.";
  const files = checked === 1 ? "file" : "files";
  const have = visible === 1 ? "has" : "have";
  const what = showUnsure ? "something to look at" : "a problem";
  return `${groupedNumber(visible)} of ${groupedNumber(checked)} ${files} ${have} ${what}${running ? " so far" : ""}.`;
}

function Introduction({ languageName, onChoose }: { languageName: string | null; onChoose: () => void }) {
  return (
    <div className={styles.intro}>
      <h2 className={styles.title}>Library health check</h2>
      <p className={styles.lead}>
        Checks every video in a folder and lists what would make Plex play the wrong track or miss a match. A large
        library takes minutes, and nothing is changed.
      </p>
      <div className={styles.caution} role="note">
        <span className={styles.cautionTitle}>A quick overview, not a full scan</span>
        <span>
          It reads only each file's tags and track labels, never what's inside the tracks, so it can miss problems and
          can flag some that aren't really there. For a full, accurate check, open the files in Organise, which reads
          the subtitles themselves.
        </span>
      </div>
      <ul className={styles.checks}>
        <li>The wrong default audio or subtitle track</li>
        <li>The same subtitle track stored twice</li>
        <li>Commentary tracks left in</li>
        <li>Names Plex won't match</li>
      </ul>
      <p className={styles.closing}>
        Everything is judged the way Organise would judge it, using your Organise settings
        {languageName !== null ? `, with ${languageName} as your language` : ""}. To fix something, open the file in
        Organise.
      </p>
      <div>
        <Button variant="primary" onClick={onChoose}>
          Choose a folder…
        </Button>
      </div>
    </div>
  );
}

function ReportRow({ report, folder, onOpen }: { report: HealthReport; folder: string | null; onOpen: () => void }) {
  const { name, folder: relative } = splitReportPath(report.path, folder);
  return (
    <li className={styles.row}>
      <div className={styles.rowTop}>
        <div className={styles.fileText}>
          <span className={styles.fileName}>{name}</span>
          {relative !== "" && <span className={styles.fileFolder}>{relative}</span>}
        </div>
        {report.error === null && (
          <Button variant="tiny" onClick={onOpen}>
            Open in Organise
          </Button>
        )}
      </div>
      <ul className={styles.findings}>
        {report.error !== null ? (
          <li className={styles.finding}>
            <Badge status="remove" className={styles.badge}>
              Couldn't read
            </Badge>
            <span className={styles.message}>{report.error}</span>
          </li>
        ) : (
          report.findings.map((finding, index) => (
            <li key={index} className={styles.finding}>
              <Badge status={finding.sure ? "remove" : "pending"} className={styles.badge}>
                {problemLabel(finding.problem)}
                {finding.sure ? "" : " · worth a look"}
              </Badge>
              <span className={styles.message}>{finding.message}</span>
            </li>
          ))
        )}
      </ul>
    </li>
  );
}

export function LibraryHealthCheckView({ bridge, health, onBack, onOpenInOrganise }: HealthCheckViewProps) {
  const [chosen, setChosen] = useState<HealthFilter>("all");
  const [showUnsure, setShowUnsure] = useState(false);
  const confirm = useConfirm();
  const { settings } = useSettings();
  const languages = useLanguageList(bridge);
  const view = useMemo(() => healthView(health, chosen, showUnsure), [health, chosen, showUnsure]);
  const running = health.phase === "running";

  const code = settings?.preferred_language ?? null;
  const languageName = code === null ? null : (languages.find((entry) => entry.code === code)?.name ?? code);

  const choose = async () => {
    const paths = await chooseFolder(bridge).catch(() => null);
    if (!paths || paths.length === 0) return;
    setChosen("all");
    const [folder] = paths;
    if (folder !== undefined) health.start(folder);
  };

  const openAll = async () => {
    const paths = view.openable;
    if (paths.length > openWithoutAsking) {
      const yes = await confirm(
        `Organise scans each file in full, reading its subtitles, so ${paths.length} files will take a while longer than this check did. Nothing is changed until you apply it there.`,
        { title: `Open ${paths.length} files in Organise?`, okLabel: "Open them", cancelLabel: "Not now" },
      );
      if (!yes) return;
    }
    onOpenInOrganise(paths);
  };

  const visibleCount = view.visible.length;
  let outcome;
  if (health.error !== null) {
    outcome = (
      <div className={styles.errorBanner} role="alert">
        {health.error}
      </div>
    );
  } else if (!running && health.reports.length === 0) {
    const line =
      health.checked === 0
        ? null
        : `${health.checked === 1 ? "The file looks right from their tags" : `All ${groupedNumber(health.checked)} files look right from their tags`}${health.cancelled ? ", as far as the check got" : ""}.`;
    outcome = (
      <div className={styles.cleanBanner}>
        <span className={styles.cleanTitle}>
          {health.checked === 0 ? "No videos found in this folder." : "Nothing found."}
        </span>
        {line !== null && <span className={styles.cleanLine}>{line}</span>}
      </div>
    );
  } else {
    outcome = (
      <>
        <div className={styles.headline}>{headlineText(visibleCount, health.checked, running, showUnsure)}</div>
        {visibleCount > 0 && (
          <div className={styles.filters}>
            <Chip active={view.filter === "all"} onClick={() => setChosen("all")}>
              All {groupedNumber(visibleCount)}
            </Chip>
            {healthProblems
              .filter(({ value }) => view.counts[value] > 0)
              .map(({ value, label }) => (
                <Chip key={value} active={view.filter === value} onClick={() => setChosen(value)}>
                  {label} {groupedNumber(view.counts[value])}
                </Chip>
              ))}
            {view.unreadable > 0 && (
              <Chip active={view.filter === "unreadable"} onClick={() => setChosen("unreadable")}>
                Couldn't read {groupedNumber(view.unreadable)}
              </Chip>
            )}
          </div>
        )}
        {view.anyUnsure && (
          <label className={styles.toggle}>
            <input type="checkbox" checked={showUnsure} onChange={(event) => setShowUnsure(event.target.checked)} />
            <span>
              Also show things worth a look
              {view.worthALookOnly > 0
                ? ` (${groupedNumber(view.worthALookOnly)} more ${view.worthALookOnly === 1 ? "file" : "files"})`
                : ""}
              <span className={styles.hint}>
                {" · where the app isn't sure, or it may not matter: no default subtitle, a name with no year"}
              </span>
            </span>
          </label>
        )}
      </>
    );
  }

  const showList = health.error === null && (running || health.reports.length > 0);
  const openCount = view.openable.length;
  return (
    <div className={styles.view}>
      <div className={styles.scroll}>
        {health.phase === "idle" ? (
          <Introduction languageName={languageName} onChoose={() => void choose()} />
        ) : (
          <>
            <div className={styles.summary}>
              <div className={styles.top}>
                <span className={styles.folder} title={health.folder ?? ""}>
                  {health.folder}
                </span>
                <span className={styles.reminder}>
                  A quick overview from tags and labels only, not a full scan. Open files in Organise for an accurate
                  check.
                </span>
                {running && (
                  <div className={styles.progress}>
                    <div
                      className={styles.track}
                      role="progressbar"
                      aria-valuemin={0}
                      aria-valuemax={100}
                      aria-valuenow={view.percent}
                    >
                      <div className={styles.fill} style={{ width: `${view.percent}%` }} />
                    </div>
                    <span className={styles.percent}>{view.percent}%</span>
                  </div>
                )}
              </div>
              {outcome}
            </div>
            {showList && view.shown.length > 0 && (
              <ul className={styles.list} aria-label="Files with findings">
                {view.shown.map((report) => (
                  <ReportRow
                    key={report.path}
                    report={report}
                    folder={health.folder}
                    onOpen={() => onOpenInOrganise([report.path])}
                  />
                ))}
              </ul>
            )}
          </>
        )}
      </div>
      <footer className={styles.footer}>
        <div className={styles.footerSide}>
          <Button onClick={onBack}>Back</Button>
          <span className={styles.status} role="status">
            {statusText(health)}
          </span>
        </div>
        <div className={styles.footerSide}>
          {running && <Button onClick={health.cancel}>Stop</Button>}
          {health.phase === "done" && (
            <>
              <Button onClick={() => void choose()}>Choose another folder</Button>
              {health.folder !== null && (
                <Button onClick={() => health.start(health.folder as string)}>Check again</Button>
              )}
              {openCount > 0 && (
                <Button variant="primary" onClick={() => void openAll()}>
                  {openCount === 1 ? "Open it in Organise" : `Open ${groupedNumber(openCount)} files in Organise`}
                </Button>
              )}
            </>
          )}
        </div>
      </footer>
    </div>
  );
}
