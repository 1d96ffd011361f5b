import { useId } from "react";
import { classNames } from "./Button";
import { RangeField } from "./RangeField";
import { SelectField, type SelectOption } from "./SelectField";
import { InfoTip } from "./Tooltip";
import { useTypedText } from "./useTypedText";
import styles from "./FieldGroups.module.css";
import fieldStyles from "./Field.module.css";

type Values = Record<string, unknown>;

export interface FieldRange {
  label?: string;
  tip?: string;
  min?: number;
  max?: number;
}

export interface FieldSpec<S extends Values = Values, C = unknown> {
  key: string;
  kind: "check" | "select" | "range" | "number" | "text";
  label: string;
  tip?: string;
  options?: SelectOption[];
  optionsFor?: (settings: S, context: C) => SelectOption[];
  rangeFor?: (settings: S) => FieldRange;
  visible?: (settings: S) => boolean;
  placeholder?: string;
}

export interface FieldGroup<S extends Values = Values, C = unknown> {
  label?: string;
  fields: FieldSpec<S, C>[];
}

export interface FieldGroupsProps<S extends Values, C> {
  groups: FieldGroup<S, C>[];
  settings: S;
  context: C;
  // A text or number field saves as it is typed: the promise, when given,
  // tells it when the save is done (see useTypedText).
  onChange: (key: string, value: unknown) => void | Promise<unknown>;
}

const textOf = (value: unknown) => (value === undefined || value === null ? "" : String(value));
const numberOf = (value: unknown) => {
  const n = Number(value ?? 0);
  return Number.isFinite(n) ? n : 0;
};

function LabelWithTip({ htmlFor, label, tip }: { htmlFor?: string; label: string; tip?: string }) {
  return (
    <span className={styles.labelRow}>
      <label htmlFor={htmlFor}>{label}</label>
      {tip && <InfoTip tip={tip} />}
    </span>
  );
}

// A text or number box, saved as it is typed.
function TypedBox({
  id,
  kind,
  stored,
  placeholder,
  save,
}: {
  id: string;
  kind: "number" | "text";
  stored: string;
  placeholder?: string;
  save: (text: string) => void | Promise<unknown>;
}) {
  const typed = useTypedText(stored, save);
  return (
    <>
      <input
        id={id}
        type={kind}
        className={classNames(fieldStyles.field, typed.error && fieldStyles.invalid)}
        placeholder={placeholder}
        value={typed.value}
        aria-invalid={typed.error ? true : undefined}
        onChange={typed.onChange}
        onFocus={typed.onFocus}
        onBlur={typed.onBlur}
      />
      {typed.error && (
        <span className={fieldStyles.error} role="alert">
          {typed.error}
        </span>
      )}
    </>
  );
}

function Field<S extends Values, C>({
  field,
  settings,
  context,
  onChange: save,
}: {
  field: FieldSpec<S, C>;
  settings: S;
  context: C;
  onChange: FieldGroupsProps<S, C>["onChange"];
}) {
  const id = useId();
  // A pick is shown as stored; its refusal leaves the stored value showing.
  const onChange = (key: string, next: unknown) => void Promise.resolve(save(key, next)).catch(() => undefined);
  const value = settings[field.key];
  switch (field.kind) {
    case "check":
      return (
        <label className={styles.check}>
          <input
            type="checkbox"
            checked={Boolean(value)}
            onChange={(event) => onChange(field.key, event.target.checked)}
          />
          {field.label}
          {field.tip && <InfoTip tip={field.tip} />}
        </label>
      );
    case "select": {
      const options = field.optionsFor ? field.optionsFor(settings, context) : (field.options ?? []);
      return (
        <SelectField
          id={id}
          label={<LabelWithTip label={field.label} tip={field.tip} />}
          options={options}
          value={textOf(value)}
          onChange={(event) => onChange(field.key, event.target.value)}
        />
      );
    }
    case "range": {
      const range = field.rangeFor?.(settings) ?? {};
      return (
        <RangeField
          label={range.label ?? field.label}
          tip={range.tip ?? field.tip}
          min={range.min}
          max={range.max}
          value={numberOf(value)}
          onCommit={(next) => onChange(field.key, next)}
        />
      );
    }
    case "number":
    case "text":
      return (
        <div className={styles.plain}>
          <LabelWithTip htmlFor={id} label={field.label} tip={field.tip} />
          <TypedBox
            id={id}
            kind={field.kind}
            stored={textOf(value)}
            placeholder={field.placeholder}
            save={(text) => save(field.key, field.kind === "number" ? (text === "" ? 0 : Number(text)) : text)}
          />
        </div>
      );
  }
}

export function FieldGroups<S extends Values, C>({ groups, settings, context, onChange }: FieldGroupsProps<S, C>) {
  return (
    <div className={styles.groups}>
      {groups.map((group, index) => {
        const shown = group.fields.filter((field) => !field.visible || field.visible(settings));
        if (shown.length === 0) return null;
        return (
          <div key={group.label ?? index} className={styles.group}>
            {group.label && <div className={styles.groupLabel}>{group.label}</div>}
            <div className={styles.grid}>
              {shown.map((field) => (
                <div key={field.key} className={styles.cell}>
                  <Field field={field} settings={settings} context={context} onChange={onChange} />
                </div>
              ))}
            </div>
          </div>
        );
      })}
    </div>
  );
}
