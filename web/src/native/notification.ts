// Desktop notifications. The desktop shows every program's notifications,
// so permission is always granted.
import { invokePlugin } from './plugin';

export type Permission = 'granted' | 'denied' | 'default';

export interface NotificationOptions {
  title: string;
  body?: string;
  icon?: string;
}

export const isPermissionGranted = () =>
  invokePlugin<boolean>('notification', 'is_permission_granted');
export const requestPermission = () =>
  invokePlugin<Permission>('notification', 'request_permission');

export async function sendNotification(options: NotificationOptions | string): Promise<void> {
  const given = typeof options === 'string' ? { title: options } : options;
  await invokePlugin<null>('notification', 'notify', { options: given });
}
