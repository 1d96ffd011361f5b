import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { pageBridge } from "../bridge/bridge";
import { call, followReconnect, type BridgeLike, type CommandArgs } from "../bridge/commands";
import type { SettingsChanges, SettingsView } from "../bridge/records";
import { applyTheme } from "./theme";

export interface SettingsContextValue {
  // The last settings received, or null until the first load has succeeded.
  settings: SettingsView | null;
  loading: boolean;
  saving: boolean;
  // Saves the given settings; the others stay as they are. Rejects with the
  // native text when the save is refused.
  save: (changes: SettingsChanges) => Promise<SettingsView>;
}

const SettingsContext = createContext<SettingsContextValue | null>(null);

const settingKeys = [
  "tmdbApiKey",
  "metadataProvider",
  "preferredLanguage",
  "theme",
  "outputFolder",
  "organiseIntoLibrary",
  "moviesLibraryFolder",
  "tvLibraryFolder",
  "keepOriginal",
  "inspectSubtitlesOnScan",
  "showPosterArtwork",
  "offlineMode",
  "notifyQueue",
  "queueFinishAction",
] as const satisfies readonly (keyof SettingsChanges)[];

// Every key is sent; one the caller didn't give goes as null, which leaves
// that setting as it is.
export function settingsArgs(changes: SettingsChanges): CommandArgs<"update_settings"> {
  const args: Record<string, string | boolean | null> = {};
  for (const key of settingKeys) args[key] = changes[key] ?? null;
  return args as CommandArgs<"update_settings">;
}

// Loads the settings once, hands them to every view, saves changes and
// keeps the page's theme in step with the saved one.
export function SettingsProvider({ bridge, children }: { bridge?: BridgeLike; children: ReactNode }) {
  const [settings, setSettings] = useState<SettingsView | null>(null);
  const [loading, setLoading] = useState(true);
  const [savesRunning, setSavesRunning] = useState(0);
  const bridgeRef = useRef<BridgeLike | null>(null);
  bridgeRef.current ??= bridge ?? pageBridge();

  // Read at start, and again when the connection is back after it was lost.
  useEffect(() => {
    let current = true;
    const read = () =>
      call(bridgeRef.current!, "get_settings", {}).then(
        (view) => {
          if (!current) return;
          setSettings(view);
          applyTheme(view.theme);
          setLoading(false);
        },
        () => current && setLoading(false),
      );
    void read();
    const stop = followReconnect(bridgeRef.current!, () => void read());
    return () => {
      current = false;
      stop();
    };
  }, []);

  const save = useCallback(async (changes: SettingsChanges) => {
    setSavesRunning((count) => count + 1);
    try {
      const view = await call(bridgeRef.current!, "update_settings", settingsArgs(changes));
      setSettings(view);
      if (changes.theme) applyTheme(view.theme);
      return view;
    } finally {
      setSavesRunning((count) => count - 1);
    }
  }, []);

  const value = useMemo(
    () => ({ settings, loading, saving: savesRunning > 0, save }),
    [settings, loading, savesRunning, save],
  );
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsContextValue {
  const context = useContext(SettingsContext);
  if (!context) throw new Error("useSettings() must be called within a SettingsProvider");
  return context;
}

// Readers' defaults for settings not loaded yet.
export function keepOriginal(settings: SettingsView | null): boolean {
  return settings?.keep_original ?? true;
}

export function showPosterArtwork(settings: SettingsView | null): boolean {
  return settings?.show_poster_artwork ?? true;
}

export function themeSetting(settings: SettingsView | null): string {
  return settings?.theme ?? "system";
}
