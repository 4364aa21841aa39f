import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { getAuthToken } from './api/token';
import { useAuthStore } from './auth/store';
import { getApiBase, initApiBase } from './lib/apiBase';
import { hasNative } from './lib/native';
import { startTransferProgress } from './transfers';
import { accountChanged, startUploadQueue } from './upload/queue';
import './styles/global.css';

const root = document.getElementById('root');
if (root === null) throw new Error('index.html has no #root element');

const apiBase = initApiBase();

// Byte progress of downloads and exports, for the screens that show it.
startTransferProgress();

// Takes waiting to upload resume as soon as the window starts, for whoever they belong to;
// the queue tries an item only while its owner is signed in to its server.
if (hasNative()) {
  void apiBase.then(() => {
    startUploadQueue({
      userId: () => useAuthStore.getState().user?.id ?? null,
      token: getAuthToken,
      apiBase: getApiBase,
    });
    useAuthStore.subscribe((state, previous) => {
      if (state.user?.id !== previous.user?.id) accountChanged();
    });
  });
}

createRoot(root).render(
  <StrictMode>
    <App apiBase={apiBase} />
  </StrictMode>,
);
