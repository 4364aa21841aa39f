// Records as the project server answers them, for the screens' tests.

import type { ActivityItem, Member, Project, VaultTake } from '../api/types';

export function project(id: string, change: Partial<Project> = {}): Project {
  return {
    id,
    name: `Project ${id}`,
    description: null,
    genre: null,
    key_signature: null,
    bpm: 120,
    time_sig: '4/4',
    sample_rate: 48000,
    owner_id: 'u-ann',
    allow_collaborator_flac: false,
    created_at: '2026-01-01T00:00:00Z',
    ...change,
  };
}

export function member(userId: string, name: string, change: Partial<Member> = {}): Member {
  return {
    user_id: userId,
    display_name: name,
    role: 'collaborator',
    photo_url: null,
    accent_color: null,
    primary_instrument: null,
    ...change,
  };
}

let nextActivity = 0;
export function activity(eventType: string, createdAt: string, change: Partial<ActivityItem> = {}): ActivityItem {
  return {
    id: `a-${++nextActivity}`,
    event_type: eventType,
    payload: {},
    created_at: createdAt,
    user_id: 'u-ann',
    user_name: 'Ann',
    user_accent_color: null,
    ...change,
  };
}

export function take(id: string, trackName: string, change: Partial<VaultTake> = {}): VaultTake {
  return {
    id,
    track_id: `t-${id}`,
    track_name: trackName,
    session_id: null,
    recorded_at: '2026-01-01T00:00:00Z',
    duration_ms: 0,
    sample_rate: 48000,
    start_frame: 0,
    comp_pass: 1,
    has_flac: false,
    notes: '',
    ...change,
  };
}

export const minutesAgo = (minutes: number): string => new Date(Date.now() - minutes * 60_000).toISOString();
