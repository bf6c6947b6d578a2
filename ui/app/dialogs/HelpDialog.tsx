import { SHORTCUT_LIST } from '../shortcuts';
import { DialogFrame } from './DialogFrame';

interface Props {
  open: boolean;
  onClose: () => void;
}

/** The keyboard shortcuts and where to start; opened with F1 or the "?" button. */
export function HelpDialog({ open, onClose }: Props) {
  if (!open) return null;
  return (
    <DialogFrame
      title="Keyboard shortcuts"
      subtitle="Every other key goes to the program in the terminal."
      onClose={onClose}
      footer={
        <button type="button" className="primary" onClick={onClose}>
          Close
        </button>
      }
    >
      <div className="dialog__body">
        <table className="shortcut-table">
          <tbody>
            {SHORTCUT_LIST.map(({ keys, does }) => (
              <tr key={keys}>
                <th scope="row">
                  <kbd>{keys}</kbd>
                </th>
                <td>{does}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </DialogFrame>
  );
}
