export function OnOffSelect(props: {
  label: string;
  value: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <select
      aria-label={props.label}
      value={props.value ? 'on' : 'off'}
      onChange={(event) => {
        props.onChange(event.target.value === 'on');
      }}
    >
      <option value="off">Off</option>
      <option value="on">On</option>
    </select>
  );
}

export const Divider = () => <span className="divider">•</span>;
