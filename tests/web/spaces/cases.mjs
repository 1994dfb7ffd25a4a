// Address, name and invite cases that run both under Node and in Chromium:
// the two URL parsers must agree on every one of them.
const FORM = '请填写 HTTPS 服务根地址，不含账号、路径或参数';
const REFUSED = '不支持此服务地址';
const NAME = '名称请使用 48 字以内的普通文字';
const MALFORMED = '邀请链接格式无效';
const PARAMETERS = '邀请参数无效';

// [address, origin or { error }]
export const ORIGINS = [
  ['https://Space.Example.COM/', 'https://space.example.com'],
  ['HTTPS://space.example.com', 'https://space.example.com'],
  ['  https://space.example.com:443/ \u3000\ufeff', 'https://space.example.com'],
  ['https://space.example.com:8443', 'https://space.example.com:8443'],
  ['https://space.example.com:08443/', 'https://space.example.com:8443'],
  ['https://127.0.0.1:9', 'https://127.0.0.1:9'],
  ['https://[::1]:8443', 'https://[::1]:8443'],
  ['https://bücher.example', 'https://xn--bcher-kva.example'],
  ['https://space.example.com.', 'https://space.example.com.'],
  ['https://space.example.com/path', { error: FORM }],
  ['https://space.example.com/?q=1', { error: FORM }],
  ['https://space.example.com#top', { error: FORM }],
  ['https://user@space.example.com', { error: FORM }],
  ['https://space.example.com\\', { error: FORM }],
  ['https://space example.com', { error: FORM }],
  ['https://space.example.com//', { error: FORM }],
  ['http://space.example.com', { error: FORM }],
  ['space.example.com', { error: FORM }],
  ['', { error: FORM }],
  ['https://space.example.com:0', { error: REFUSED }],
  ['https://space.example.com:00/', { error: REFUSED }],
  ['https://localhost', { error: REFUSED }],
  ['https://LOCALHOST.:8443', { error: REFUSED }],
  ['https://localhost./', { error: REFUSED }],
  // Passes the pattern, refused by the parser itself: its own error.
  ['https://exa%mple.com', { parser: true }],
  ['https://:443', { parser: true }],
];

// [name, origin, result or { error }]
export const NAMES = [
  ['  家庭空间 ', 'https://space.example.com', '家庭空间'],
  ['a'.repeat(48), 'https://space.example.com', 'a'.repeat(48)],
  ['中'.repeat(48), 'https://space.example.com', '中'.repeat(48)],
  ['a'.repeat(49), 'https://space.example.com', { error: NAME }],
  // A character outside the basic plane counts two.
  ['😀'.repeat(24), 'https://space.example.com', '😀'.repeat(24)],
  ['😀'.repeat(24) + 'a', 'https://space.example.com', { error: NAME }],
  ['a\tb', 'https://space.example.com', { error: NAME }],
  ['a\nb', 'https://space.example.com', { error: NAME }],
  ['a\u202eb', 'https://space.example.com', { error: NAME }],
  ['a\u2066b', 'https://space.example.com', { error: NAME }],
  ['a\u007fb\u0085c', 'https://space.example.com', 'a\u007fb\u0085c'],
  ['', 'https://space.example.com:8443', 'space.example.com:8443'],
  ['\u3000 ', 'https://space.example.com', 'space.example.com'],
  ['', `https://${'h'.repeat(60)}.example`, 'h'.repeat(48)],
];

const PADDED = 'torvane://join?server=https%3A%2F%2Fs.example&name=';

// [link, space or { error }]
export const INVITES = [
  [
    'torvane://join?server=https%3A%2F%2Fspace.example.com&name=%E5%AE%B6',
    { origin: 'https://space.example.com', name: '家', pair: false },
  ],
  [
    'torvane://join/?server=https://Space.Example.com/',
    { origin: 'https://space.example.com', name: 'space.example.com', pair: false },
  ],
  [
    'torvane://join?name=a+b&server=https%3A%2F%2Fs.example%3A8443',
    { origin: 'https://s.example:8443', name: 'a b', pair: false },
  ],
  ['torvane://join?server=https%3A%2F%2Fs.example&pair=1', { error: PARAMETERS }],
  ['torvane://join?server=https%3A%2F%2Fs.example&server=https%3A%2F%2Ft.example', { error: PARAMETERS }],
  ['torvane://join?server=https%3A%2F%2Fs.example&name=a&name=b', { error: PARAMETERS }],
  ['torvane://join?name=a', { error: PARAMETERS }],
  ['torvane://join?&', { error: PARAMETERS }],
  ['TORVANE://join?server=https%3A%2F%2Fs.example', { error: MALFORMED }],
  ['torvane://JOIN?server=https%3A%2F%2Fs.example', { error: MALFORMED }],
  ['torvane://join', { error: MALFORMED }],
  ['torvane://join?', { error: MALFORMED }],
  ['torvane://join//?server=https%3A%2F%2Fs.example', { error: MALFORMED }],
  ['torvane://join?server=https%3A%2F%2Fs.example#x', { error: MALFORMED }],
  [' torvane://join?server=https%3A%2F%2Fs.example', { error: MALFORMED }],
  ['torvane://join?server=http%3A%2F%2Fs.example', { error: FORM }],
  ['torvane://join?server=https%3A%2F%2Flocalhost', { error: REFUSED }],
  ['torvane://join?server=https%3A%2F%2Fs.example&name=a%09b', { error: NAME }],
  // The limit comes first, whatever the link holds.
  [PADDED + '+'.repeat(2049 - PADDED.length), { error: MALFORMED }],
  [PADDED + '+'.repeat(2048 - PADDED.length), { origin: 'https://s.example', name: 's.example', pair: false }],
  [`torvane://join?pair=1&server=${'+'.repeat(2048)}`, { error: MALFORMED }],
];

// Names that must survive makeInviteLink then parseInviteLink.
export const ROUND_TRIP_NAMES = ['a b', 'a&b=c', '1+1=2', '家庭 & 办公 + 共享 = 空间', '%41', "*-._~!'()"];
