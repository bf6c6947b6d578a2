import { DialogFrame } from './DialogFrame';

export function DeleteDialog({
  onCancel,
  onDelete,
}: {
  onCancel: () => void;
  onDelete: () => void;
}) {
  return (
    <DialogFrame
      title="Delete session?"
      footer={
        <>
          <button type="button" className="ghost" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="primary" onClick={onDelete}>
            Delete
          </button>
        </>
      }
    >
      <div className="dialog__body">
        <p>This will remove the session from the list. Project files remain untouched.</p>
      </div>
    </DialogFrame>
  );
}
