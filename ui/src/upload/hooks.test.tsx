import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { useScreen } from '../test/dom';
import { uploadQueueState, useTakeProgress, useUploadCounts } from './queue';
import { queuedItem as item, SERVER } from './testItems';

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

beforeEach(() => {
  uploadQueueState.setState({ items: [], progress: {}, account: { userId: 'u-ana', apiBase: SERVER } });
});

const screen = useScreen();

describe('the header hooks', () => {
  it('follow the queue without rendering in a loop', () => {
    act(() => screen.root.render(<Header />));
    expect(screen.container.textContent).toBe('');

    act(() => uploadQueueState.setState({ items: [item('t1', { status: 'uploading' }), item('t2'), item('t3', { status: 'failed', retryCount: 10 })] }));
    expect(screen.container.textContent).toBe('Uploading (2) 1 failed');

    act(() => uploadQueueState.setState({ progress: { t1: { status: 'uploading-opus', bytesSent: 3, bytesTotal: 4, fraction: 0.75 } } }));
    expect(screen.container.textContent).toBe('Uploading (2) 1 failed 75%');

    act(() => uploadQueueState.setState({ account: { userId: 'u-ben', apiBase: SERVER } }));
    expect(screen.container.textContent).toBe(' 75%');
  });
});
