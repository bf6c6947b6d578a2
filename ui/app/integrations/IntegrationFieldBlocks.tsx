import { CheckBox, TextField } from '../dialogs/DialogFrame';
import { FIELD_BLOCKS, type FieldBlockKey } from './integrationFields';

/** One integration's form values: its switch and its text fields by name. */
export type BlockValues = { enabled: boolean } & Record<string, unknown>;

interface Props {
  values: Record<FieldBlockKey, BlockValues>;
  onChange: (key: FieldBlockKey, patch: Record<string, string | boolean>) => void;
  /** The Integrations dialog: titled blocks with "Enable …" switches and credential values. */
  full?: boolean;
  errorAt?: (field: string) => string | undefined;
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The blocks of integration fields both dialogs show, drawn from the one field table. */
export function IntegrationFieldBlocks({ values, onChange, full = false, errorAt }: Props) {
  return (
    <>
      {FIELD_BLOCKS.map(({ key, title, fields }) => (
        <div className="integration-block" key={key}>
          {full && <div className="section-title">{title}</div>}
          <CheckBox
            caption={full ? `Enable ${title}` : title}
            checked={values[key].enabled}
            onChange={(enabled) => {
              onChange(key, { enabled });
            }}
          />
          {values[key].enabled && (
            <div className="field-grid">
              {fields
                .filter((field) => full || field.credential !== true)
                .map((field) => (
                  <TextField
                    key={field.name}
                    caption={field.caption}
                    secret={field.secret}
                    value={textOf(values[key][field.name])}
                    error={errorAt?.(`${key}.${field.name}`)}
                    onChange={(value) => {
                      onChange(key, { [field.name]: value });
                    }}
                  />
                ))}
            </div>
          )}
        </div>
      ))}
    </>
  );
}
