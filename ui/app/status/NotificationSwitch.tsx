interface Props {
  on: boolean;
  onChange: (on: boolean) => void;
}

/** Turns desktop notifications on and off; the choice outlives a restart. */
export function NotificationSwitch({ on, onChange }: Props) {
  return (
    <label className="notification-switch" title="Tell the desktop when a session needs you">
      <input
        type="checkbox"
        role="switch"
        checked={on}
        onChange={(event) => {
          onChange(event.target.checked);
        }}
      />
      Desktop notifications
    </label>
  );
}
