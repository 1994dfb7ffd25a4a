// The page's pure functions, bundled on their own so that tests can run them
// in Chromium with its URL parser, canvas and image decoders.
export { validateOrigin, validateSpaceName } from '../../../web/src/spaces/rules';
export { makeInviteLink, parseInviteLink } from '../../../web/src/invite/link';
export { decodeQrFrame, makeQrImage } from '../../../web/src/invite/qr';
