import { useState } from "react";
import { errorText } from "../bridge/bridge";
import type { ThemeSetting } from "../bridge/records";
import { SegmentedControl } from "../controls/SegmentedControl";
import { chosenValue } from "../controls/SelectField";
import { themeSetting, useSettings } from "./SettingsProvider";
import styles from "./ThemeSwitch.module.css";

const options: { value: ThemeSetting; label: string }[] = [
  { value: "light", label: "Light" },
  { value: "system", label: "System" },
  { value: "dark", label: "Dark" },
];

// Chooses and saves the colour theme; a refused save shows the native text
// beside it and the switch shows the stored theme again.
export function ThemeSwitch() {
  const { settings, loading, save } = useSettings();
  const [problem, setProblem] = useState<string | null>(null);
  const choose = (theme: string) => {
    setProblem(null);
    save({ theme: chosenValue(options, theme) }).catch((error: unknown) => setProblem(errorText(error)));
  };
  return (
    <div className={styles.themeSwitch}>
      <SegmentedControl
        aria-label="Theme"
        options={options}
        value={themeSetting(settings)}
        onChange={choose}
        aria-busy={loading}
      />
      {problem !== null ? (
        <span className={styles.problem} role="alert">
          {problem}
        </span>
      ) : null}
    </div>
  );
}
