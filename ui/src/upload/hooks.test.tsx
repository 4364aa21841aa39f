import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { uploadQueueState, useTakeProgress, useUploadCounts } from './queue';
import { queuedItem as item, SERVER } from './testItems';

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}

function Header() {
  const { uploading, failed } = useUploadCounts();
  const progress = useTakeProgress('t1');
  return (
    <p>
      {uploading > 0 && `Uploading (${uploading})`}
      {failed > 0 && ` ${failed} failed`}
      {progress?.fraction != null && ` ${Math.round(progress.fraction * 100)}%`}
    </p>
  );
}

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  uploadQueueState.setState({ items: [], progress: {}, account: { userId: 'u-ana', apiBase: SERVER } });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

describe('the header hooks', () => {
  it('follow the queue without rendering in a loop', () => {
    act(() => root.render(<Header />));
    expect(container.textContent).toBe('');

    act(() => uploadQueueState.setState({ items: [item('t1', { status: 'uploading' }), item('t2'), item('t3', { status: 'failed', retryCount: 10 })] }));
    expect(container.textContent).toBe('Uploading (2) 1 failed');

    act(() => uploadQueueState.setState({ progress: { t1: { status: 'uploading-opus', bytesSent: 3, bytesTotal: 4, fraction: 0.75 } } }));
    expect(container.textContent).toBe('Uploading (2) 1 failed 75%');

    act(() => uploadQueueState.setState({ account: { userId: 'u-ben', apiBase: SERVER } }));
    expect(container.textContent).toBe(' 75%');
  });
});
