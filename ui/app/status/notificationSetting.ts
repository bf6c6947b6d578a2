/** Whether desktop notifications are wanted, kept in the web view's local storage. */
export const NOTIFICATIONS_KEY = 'pvr-notifications';

export function readNotificationsOn(storage: Pick<Storage, 'getItem'> | undefined): boolean {
  try {
    return storage?.getItem(NOTIFICATIONS_KEY) !== 'off';
  } catch {
    return true; // storage refused: the default
  }
}

export function writeNotificationsOn(storage: Pick<Storage, 'setItem'> | undefined, on: boolean) {
  try {
    storage?.setItem(NOTIFICATIONS_KEY, on ? 'on' : 'off');
  } catch {
    // A storage that refuses writes only loses the choice at the next start.
  }
}
