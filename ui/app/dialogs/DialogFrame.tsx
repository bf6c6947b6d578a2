import type { ReactNode } from 'react';

interface Props {
  title: string;
  subtitle?: ReactNode;
  /** The wider variant, for long forms. */
  wide?: boolean;
  /** Shows the header's close button when given. */
  onClose?: () => void;
  /** One or more "dialog__body" blocks. */
  children: ReactNode;
  footer: ReactNode;
}

/** The modal frame every dialog shares: backdrop, header with title, bodies, footer. */
export function DialogFrame({ title, subtitle, wide = false, onClose, children, footer }: Props) {
  return (
    <div className="dialog-backdrop">
      <div className={`dialog${wide ? ' wide' : ''}`} role="dialog" aria-label={title}>
        <div className="dialog__header">
          <div>
            <div className="dialog__title">{title}</div>
            {subtitle !== undefined && <div className="dialog__subtitle">{subtitle}</div>}
          </div>
          {onClose && (
            <button type="button" className="ghost" aria-label="Close" onClick={onClose}>
              ✕
            </button>
          )}
        </div>
        {/* Only the bodies scroll: the header and the footer's buttons stay in view. */}
        <div className="dialog__content">{children}</div>
        <div className="dialog__footer">{footer}</div>
      </div>
    </div>
  );
}

/** Shown errors as the bulleted list every form uses. */
export function ErrorList({ errors }: { errors: { field: string; message: string }[] }) {
  if (errors.length === 0) return null;
  return (
    <div className="error-fallback" role="alert">
      <ul>
        {errors.map((error) => (
          <li key={`${error.field}:${error.message}`}>{error.message}</li>
        ))}
      </ul>
    </div>
  );
}

export function TextField(props: {
  caption: string;
  value: string;
  onChange: (value: string) => void;
  /** Masked: what is typed is not shown. */
  secret?: boolean;
  /** A message shown at the field. */
  error?: string;
}) {
  return (
    <label className="field">
      {props.caption}
      <input
        type={props.secret ? 'password' : 'text'}
        value={props.value}
        // Named by its caption alone: a message shown at the field is not part of its name.
        aria-label={props.caption}
        aria-invalid={props.error ? true : undefined}
        onChange={(event) => {
          props.onChange(event.target.value);
        }}
      />
      {props.error && (
        <span className="danger-msg" role="alert">
          {props.error}
        </span>
      )}
    </label>
  );
}

export function CheckBox(props: {
  caption: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className="field checkbox">
      <input
        type="checkbox"
        checked={props.checked}
        onChange={(event) => {
          props.onChange(event.target.checked);
        }}
      />
      {props.caption}
    </label>
  );
}
