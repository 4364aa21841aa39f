export {
  clearTransfer,
  describeTransfer,
  FINISHED_LINGER_MS,
  isFinished,
  recordTransferEvent,
  selectTransfer,
  startTransferProgress,
  transferPercent,
  transferProgress,
  useTransferProgress,
} from './progress';
export type { TransferEntry, TransferState, TransferView } from './progress';
