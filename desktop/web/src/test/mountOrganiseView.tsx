// The Organise stage mounted on a scripted bridge inside the providers the
// app wraps it in; the tests drive it through the bridge's events.
import { render } from "@testing-library/react";
import { ConfirmProvider } from "../controls/ConfirmDialog";
import { ApplyProvider } from "../organise/ApplyProvider";
import { OrganiseView } from "../organise/OrganiseView";
import { SessionProvider } from "../session/SessionProvider";
import { SettingsProvider } from "../settings/SettingsProvider";
import { ScriptedBridge } from "./scriptedBridge";

export function mountOrganiseView(): ScriptedBridge {
  const bridge = new ScriptedBridge();
  render(
    <ConfirmProvider>
      <SettingsProvider bridge={bridge}>
        <SessionProvider bridge={bridge}>
          <ApplyProvider bridge={bridge}>
            <OrganiseView bridge={bridge} dragOver={false} />
          </ApplyProvider>
        </SessionProvider>
      </SettingsProvider>
    </ConfirmProvider>,
  );
  return bridge;
}
