import { useId, type ReactNode, type SelectHTMLAttributes } from "react";
import { classNames } from "./Button";
import { FieldFrame } from "./TextField";
import styles from "./Field.module.css";

export interface SelectOption<Value extends string = string> {
  value: Value;
  label: string;
  disabled?: boolean;
  group?: string;
}

// The value a control gave as one of its options' own, typed as they are:
// a select or a segmented control gives any text.
export function chosenValue<Value extends string>(
  options: readonly { value: Value }[],
  value: string,
): Value | undefined {
  return options.find((option) => option.value === value)?.value;
}

export interface SelectFieldProps extends SelectHTMLAttributes<HTMLSelectElement> {
  options: SelectOption[];
  label?: ReactNode;
  hint?: ReactNode;
}

type Run = { group?: string; options: SelectOption[] };

// Consecutive options of one group form one option group; options without
// a group stand alone, so a group name may come back as a second group.
export function groupRuns(options: SelectOption[]): Run[] {
  const runs: Run[] = [];
  for (const option of options) {
    const last = runs[runs.length - 1];
    if (option.group !== undefined && last && last.group === option.group) last.options.push(option);
    else runs.push({ group: option.group, options: [option] });
  }
  return runs;
}

function renderOption(option: SelectOption) {
  return (
    <option key={option.value} value={option.value} disabled={option.disabled}>
      {option.label}
    </option>
  );
}

export function SelectField({ options, label, hint, className, id, ...rest }: SelectFieldProps) {
  const ownId = useId();
  const selectId = id ?? ownId;
  return (
    <FieldFrame id={selectId} label={label} hint={hint}>
      <select id={selectId} className={classNames(styles.field, className)} {...rest}>
        {groupRuns(options).map((run, index) =>
          run.group === undefined ? (
            run.options.map(renderOption)
          ) : (
            <optgroup key={`${run.group}-${index}`} label={run.group}>
              {run.options.map(renderOption)}
            </optgroup>
          ),
        )}
      </select>
    </FieldFrame>
  );
}
