import { FieldGroups } from "../controls/FieldGroups";
import { encodeFormTabs, type EncodeFormContext, type FormTab, type Settings } from "./encodeFields";

export interface EncodeSettingsFormProps {
  tab: FormTab;
  settings: Settings;
  context: EncodeFormContext;
  onChange: (key: string, value: unknown) => void | Promise<unknown>;
}

// One tab of the encode settings, drawn from the field table.
export function EncodeSettingsForm({ tab, settings, context, onChange }: EncodeSettingsFormProps) {
  return <FieldGroups groups={encodeFormTabs[tab]} settings={settings} context={context} onChange={onChange} />;
}
