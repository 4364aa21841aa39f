// The notices of the session screen: audio device failures as the native side reports them,
// and what the session store learnt while opening the project, recording and downloading.

import { useEffect, useMemo, useState } from 'react';
import { listen } from '../../lib/native';
import type { StatusNotice } from '../../session/components/StatusNotices';
import { type AudioModel, audioState } from '../../session/store';

function trackName(tracks: AudioModel['tracks'], trackId: string): string {
  return tracks.find((t) => t.id === trackId)?.name ?? 'A track';
}

/** The notices the store's state stands for; each id names its cause, so a new cause shows anew. */
export function storeNotices(m: Pick<AudioModel, 'localTakeReport' | 'cutShortTake' | 'failedDownloads' | 'tracks'>): StatusNotice[] {
  const { failed, recovered, manifestProblems } = m.localTakeReport;
  return [
    ...manifestProblems.map((text, i): StatusNotice => ({ id: `manifest:${i}:${text}`, kind: 'manifest-skipped', text })),
    ...failed.map(
      (f): StatusNotice => ({ id: `load:${f.takeId}`, kind: 'take-load-failed', text: `${trackName(m.tracks, f.trackId)}: ${f.error}` }),
    ),
    ...recovered.map((path): StatusNotice => ({ id: `recovered:${path}`, kind: 'take-recovered', text: path })),
    ...(m.cutShortTake === null
      ? []
      : [{ id: `cut:${m.cutShortTake.takeId}`, kind: 'capture-cut-short', text: m.cutShortTake.error } satisfies StatusNotice]),
    ...Object.entries(m.failedDownloads).map(
      ([takeId, error]): StatusNotice => ({ id: `download:${takeId}:${error}`, kind: 'download-failed', text: error }),
    ),
  ];
}

function reasonOf(payload: unknown): string {
  if (typeof payload === 'object' && payload !== null) {
    const reason = (payload as Record<string, unknown>)['reason'];
    if (typeof reason === 'string' && reason !== '') return reason;
  }
  return 'The audio device stopped.';
}

let deviceErrors = 0;

/** The notices to show and the function that dismisses one. */
export function useSessionNotices(): { notices: StatusNotice[]; dismiss: (id: string) => void } {
  const [deviceNotices, setDeviceNotices] = useState<StatusNotice[]>([]);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(new Set());
  const localTakeReport = audioState((s) => s.localTakeReport);
  const cutShortTake = audioState((s) => s.cutShortTake);
  const failedDownloads = audioState((s) => s.failedDownloads);
  const tracks = audioState((s) => s.tracks);

  useEffect(
    () =>
      listen<unknown>('audio-device-error', (payload) => {
        const notice: StatusNotice = { id: `device:${++deviceErrors}`, kind: 'device-error', text: reasonOf(payload) };
        setDeviceNotices((shown) => [...shown, notice]);
      }),
    [],
  );

  const notices = useMemo(
    () =>
      [...deviceNotices, ...storeNotices({ localTakeReport, cutShortTake, failedDownloads, tracks })].filter(
        (n) => !dismissed.has(n.id),
      ),
    [deviceNotices, localTakeReport, cutShortTake, failedDownloads, tracks, dismissed],
  );

  const dismiss = (id: string) => {
    setDeviceNotices((shown) => shown.filter((n) => n.id !== id));
    setDismissed((before) => new Set(before).add(id));
  };
  return { notices, dismiss };
}
