// How activity items read in the feeds: "{user} {phrase}".

import type { ActivityItem } from '../../api/types';

function textField(payload: Record<string, unknown>, key: string): string {
  const value = payload[key];
  return typeof value === 'string' ? value.trim() : '';
}

/** A message's text; empty for other items and for messages without one. */
export function messageText(item: Pick<ActivityItem, 'event_type' | 'payload'>): string {
  return item.event_type === 'message' && item.payload !== null && typeof item.payload === 'object'
    ? textField(item.payload, 'text')
    : '';
}

/** The phrase that follows the user's name; unknown event types read as their raw type. */
export function activityPhrase(item: Pick<ActivityItem, 'event_type' | 'payload'>): string {
  const payload = item.payload !== null && typeof item.payload === 'object' ? item.payload : {};
  switch (item.event_type) {
    case 'take_recorded': {
      const track = textField(payload, 'track_name');
      return track === '' ? 'recorded a take' : `recorded a take on ${track}`;
    }
    case 'member_joined':
      return 'joined the project';
    case 'member_removed':
      return 'was removed';
    case 'session_started':
      return 'started a session';
    case 'session_ended':
      return 'ended a session';
    case 'message':
      return messageText(item) || 'left a comment';
    default:
      return item.event_type;
  }
}

/** The name shown for an item's user; accounts that are gone have none. */
export function activityUser(item: Pick<ActivityItem, 'user_name'>): string {
  const name = item.user_name?.trim() ?? '';
  return name === '' ? 'Someone' : name;
}

/** Newest first; items whose time cannot be read go last. */
export function newestFirst<T extends Pick<ActivityItem, 'created_at'>>(items: readonly T[]): T[] {
  const time = (item: T) => {
    const at = Date.parse(item.created_at);
    return Number.isNaN(at) ? -Infinity : at;
  };
  return [...items].sort((a, b) => time(b) - time(a));
}
