// The upload pipeline: the common steps every upload is written over, the
// retry registry and timing, and the file, path and image uploads.
export {
  CaptureStepError,
  announce,
  createOrStart,
  deleteTempFile,
  finalize,
  finish,
  followProgress,
  newUploadState,
  runAttempt,
  sendToStorage,
  storageRefOf,
  writeTempFile,
  type CreateRequest,
  type UploadDeps,
  type UploadState,
} from './steps';
export {
  canRetryUpload,
  cancelUpload,
  forgetRetry,
  nothingToRetry,
  registerRetry,
  retryUpload,
  type UploadResult,
} from './retry';
export { createUploadTimer, type TimingEnd, type TimingTag, type UploadTimer } from './timing';
export {
  fire,
  nativeProgressEvent,
  newTempId,
  uploadEvents,
  type UploadMetaDetail,
  type UploadPhase,
  type UploadProgressDetail,
  type UploadStartingDetail,
} from './events';
export {
  defaultImageTitle,
  uploadImageShare,
  type CompletedImage,
  type ImageRecord,
  type ImageScope,
  type ImageUploadOptions,
  type VoiceNote,
} from './imageUpload';
export { baseName, tempExtension, uploadFileShare, type FileUploadOptions } from './fileUpload';
export { emptyFileMessage, fileNameOf, uploadFilePathShare } from './pathUpload';
