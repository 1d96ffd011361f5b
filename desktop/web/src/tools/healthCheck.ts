// The library health check's state on the page: the state holder that
// follows the native check's events, and the values the view derives from it.

import { useCallback, useEffect, useState } from "react";
import { errorText } from "../bridge/bridge";
import { call, follow, type BridgeLike } from "../bridge/commands";
import type { HealthProblem, HealthReport } from "../bridge/records";

// The kinds of problem in the order the page lists them, with their labels.
export const healthProblems: readonly { value: HealthProblem; label: string }[] = [
  { value: "default_audio", label: "Default audio" },
  { value: "default_subtitle", label: "Default subtitle" },
  { value: "duplicate_subtitles", label: "Duplicate subtitles" },
  { value: "commentary", label: "Commentary" },
  { value: "name", label: "Name" },
];

export function problemLabel(problem: HealthProblem): string {
  return healthProblems.find((entry) => entry.value === problem)?.label ?? problem;
}

export interface HealthState {
  phase: "idle" | "running" | "done";
  folder: string | null;
  total: number;
  checked: number;
  reports: HealthReport[];
  cancelled: boolean;
  error: string | null;
}

export interface HealthCheck extends HealthState {
  start: (folder: string) => void;
  cancel: () => void;
}

export const initialHealthState: HealthState = {
  phase: "idle",
  folder: null,
  total: 0,
  checked: 0,
  reports: [],
  cancelled: false,
  error: null,
};

// Follows the native check from the moment it is created: the state lives as
// long as the caller, whether or not the Tools page shows.
export function useHealthCheck(bridge: BridgeLike): HealthCheck {
  const [state, setState] = useState<HealthState>(initialHealthState);

  useEffect(() => {
    const stops = [
      follow(bridge, "health:started", ({ folder, total }) =>
        setState({ ...initialHealthState, phase: "running", folder, total }),
      ),
      follow(bridge, "health:file", ({ checked, total, report }) =>
        setState((held) => ({
          ...held,
          checked: Math.max(held.checked, checked),
          total,
          reports: report ? [...held.reports, report] : held.reports,
        })),
      ),
      follow(bridge, "health:done", ({ total, checked, cancelled }) =>
        setState((held) => ({ ...held, phase: "done", total, checked, cancelled })),
      ),
    ];
    return () => stops.forEach((stop) => stop());
  }, [bridge]);

  const start = useCallback(
    (folder: string) => {
      setState({ ...initialHealthState, phase: "running", folder });
      call(bridge, "run_health_check", { folder }).catch((error: unknown) =>
        setState((held) => ({ ...held, phase: "done", error: errorText(error) })),
      );
    },
    [bridge],
  );

  const cancel = useCallback(() => {
    call(bridge, "cancel_health_check", {}).catch(() => undefined);
  }, [bridge]);

  return { ...state, start, cancel };
}

export type HealthFilter = "all" | "unreadable" | HealthProblem;

// What the view shows for a state, a chosen filter and the "worth a look"
// toggle.
export interface HealthView {
  visible: HealthReport[];
  worthALookOnly: number;
  anyUnsure: boolean;
  counts: Record<HealthProblem, number>;
  unreadable: number;
  filter: HealthFilter;
  shown: HealthReport[];
  openable: string[];
  percent: number;
}

const collator = new Intl.Collator();

export function healthView(state: HealthState, chosen: HealthFilter, showUnsure: boolean): HealthView {
  const visible = showUnsure
    ? state.reports
    : state.reports
        .map((report) => ({ ...report, findings: report.findings.filter((finding) => finding.sure) }))
        .filter((report) => report.findings.length > 0 || report.error !== null);
  const worthALookOnly = state.reports.filter(
    (report) =>
      report.error === null && report.findings.length > 0 && report.findings.every((finding) => !finding.sure),
  ).length;
  const anyUnsure = state.reports.some((report) => report.findings.some((finding) => !finding.sure));
  const counts = Object.fromEntries(healthProblems.map(({ value }) => [value, 0])) as Record<HealthProblem, number>;
  for (const report of visible) {
    for (const { value } of healthProblems) {
      if (report.findings.some((finding) => finding.problem === value)) counts[value] += 1;
    }
  }
  const unreadable = visible.filter((report) => report.error !== null).length;
  const countOf = (filter: HealthFilter) =>
    filter === "all" ? 1 : filter === "unreadable" ? unreadable : counts[filter];
  const filter = countOf(chosen) > 0 ? chosen : "all";
  const shown = [...visible]
    .sort((a, b) => collator.compare(a.path, b.path))
    .filter((report) => {
      if (filter === "all") return true;
      if (filter === "unreadable") return report.error !== null;
      return report.findings.some((finding) => finding.problem === filter);
    });
  const openable = shown.filter((report) => report.error === null).map((report) => report.path);
  const percent = state.total > 0 ? Math.round((state.checked / state.total) * 100) : 0;
  return { visible, worthALookOnly, anyUnsure, counts, unreadable, filter, shown, openable, percent };
}

// A row's file name and its folder, relative to the checked folder when it
// lies inside it (compared without regard to case).
export function splitReportPath(path: string, checkedFolder: string | null): { name: string; folder: string } {
  const cut = Math.max(path.lastIndexOf("\\"), path.lastIndexOf("/"));
  const name = path.slice(cut + 1);
  let folder = cut > 0 ? path.slice(0, cut) : "";
  if (checkedFolder !== null && folder.toLowerCase().startsWith(checkedFolder.toLowerCase())) {
    folder = folder.slice(checkedFolder.length).replace(/^[\\/]+/, "");
  }
  return { name, folder };
}
