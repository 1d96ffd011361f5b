import { useEffect, useState } from "react";
import { errorText, invoke } from "../bridge/bridge";
import { ConfirmProvider } from "../controls/ConfirmDialog";
import { BrandMark } from "../controls/icons";
import { SessionFileList } from "../session/SessionFileList";
import { SessionProvider, useSessionStore } from "../session/SessionProvider";
import { SettingsProvider } from "../settings/SettingsProvider";
import { ThemeSwitch } from "../settings/ThemeSwitch";
import { UpdateBanner } from "../updater/UpdateBanner";
import { useUpdater } from "../updater/useUpdater";
import styles from "./App.module.css";

type CoreVersion = { state: "loading" } | { state: "ready"; version: string } | { state: "failed"; text: string };

// Asks the native side for its core version once; a view that has gone
// drops a late answer.
export function useCoreVersion(): CoreVersion {
  const [version, setVersion] = useState<CoreVersion>({ state: "loading" });
  useEffect(() => {
    let current = true;
    invoke<string>("core_version").then(
      (text) => current && setVersion({ state: "ready", version: text }),
      (error: unknown) => current && setVersion({ state: "failed", text: errorText(error) }),
    );
    return () => {
      current = false;
    };
  }, []);
  return version;
}

export function AppFrame() {
  const core = useCoreVersion();
  const { files } = useSessionStore();
  const updater = useUpdater();
  return (
    <div className={styles.frame}>
      <header className={styles.header}>
        <BrandMark />
        <span className={styles.wordmark}>QuillBarrow</span>
        <span className={styles.version} data-testid="core-version">
          {core.state === "ready" ? `core ${core.version}` : ""}
        </span>
        <ThemeSwitch />
      </header>
      <main className={styles.stage}>
        {core.state === "failed" ? (
          <p className={styles.error} role="alert">
            {core.text}
          </p>
        ) : files.length > 0 ? (
          <SessionFileList />
        ) : (
          <p className={styles.empty}>Add videos or a folder to begin.</p>
        )}
      </main>
      <UpdateBanner updater={updater} />
    </div>
  );
}

export function App() {
  return (
    <ConfirmProvider>
      <SettingsProvider>
        <SessionProvider>
          <AppFrame />
        </SessionProvider>
      </SettingsProvider>
    </ConfirmProvider>
  );
}
