import { ConfirmProvider } from "../controls/ConfirmDialog";
import { SettingsProvider } from "../settings/SettingsProvider";
import { AppShell } from "./AppShell";

export function App() {
  return (
    <ConfirmProvider>
      <SettingsProvider>
        <AppShell />
      </SettingsProvider>
    </ConfirmProvider>
  );
}
