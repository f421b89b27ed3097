--TEST--
"op" and its "cfg" with PHP's opcode cache absent, present but off, on, with JIT, after opcache_reset, with preloading, with restrict_api and a throwing error handler, under a comma-decimal locale
--SKIPIF--
<?php
if (!is_file(getenv('ZORVANTA_PHP_EXTENSION_DIR') . '/opcache.so')) die('skip PHP has no opcache.so');
?>
--ENV--
ZORVANTA_CALLTREE_THRESHOLD_US=0
--FILE--
<?php
require __DIR__ . '/../include/child.inc';
$preload = sys_get_temp_dir() . '/zv_preload_file.php';
file_put_contents($preload, '<?php function zv_preloaded() { return 1; }');
$on = ['opcache.enable_cli' => 1, 'opcache.file_update_protection' => 0];
$modes = [
    'absent' => [null, []],
    'off' => ['off', ['opcache.enable_cli' => 0]],
    'on' => ['on', $on],
    'jit' => ['on', $on + ['opcache.jit' => 'tracing', 'opcache.jit_buffer_size' => '16M']],
    'reset' => ['reset', $on],
    'preload' => ['on', $on + ['opcache.preload' => $preload, 'opcache.preload_user' => 'root']],
    'restrict_api' => ['restrict_api', $on + ['opcache.restrict_api' => '/nowhere/']],
    'locale' => ['locale', $on],
];
foreach ($modes as $name => [$mode, $ini]) {
    $code = '<?php const ZV_MODE = ' . var_export($mode ?? 'absent', true) . '; require "' . __DIR__ . '/figures.inc";';
    [$rc, $out, $err] = zv_child($code, $ini, $mode !== null);
    echo "== $name (exit $rc)\n", $out, $err;
}
unlink($preload);
?>
--EXPECT--
== absent (exit 0)
op: absent
calls: extension_loaded 1
handler saw: []; last error: null; JSON error: Syntax error
== off (exit 0)
op: absent
calls: extension_loaded 1, opcache_get_status 1
handler saw: []; last error: null; JSON error: Syntax error
== on (exit 0)
op: present
op as PHP reports it: yes
  e: true
  rp: null
  je: null
  jon: null
  hits and misses counted: yes
  cfg: jm "tracing", pl ""
calls: extension_loaded 2, json_encode 2, opcache_get_configuration 1, opcache_get_status 1
handler saw: []; last error: null; JSON error: Syntax error
== jit (exit 0)
op: present
op as PHP reports it: yes
  e: true
  rp: null
  je: true
  jon: true
  hits and misses counted: yes
  cfg: jm "tracing", pl ""
calls: extension_loaded 2, json_encode 2, opcache_get_configuration 1, opcache_get_status 1
handler saw: []; last error: null; JSON error: Syntax error
== reset (exit 0)
op: present
op as PHP reports it: yes
  e: true
  rp: true
  je: null
  jon: null
  hits and misses counted: yes
  cfg: jm "tracing", pl ""
calls: extension_loaded 2, json_encode 2, opcache_get_configuration 1, opcache_get_status 1
handler saw: []; last error: null; JSON error: Syntax error
== preload (exit 0)
op: present
op as PHP reports it: yes
  e: true
  rp: null
  je: null
  jon: null
  hits and misses counted: yes
  cfg: jm "tracing", pl "zv_preload_file.php"
calls: extension_loaded 2, json_encode 2, opcache_get_configuration 1, opcache_get_status 1
handler saw: []; last error: null; JSON error: Syntax error
== restrict_api (exit 0)
op: absent
calls: extension_loaded 1, opcache_get_status 1
handler saw: []; last error: null; JSON error: Syntax error
== locale (exit 0)
locale: 1,5
op: present
op as PHP reports it: yes
  e: true
  rp: null
  je: null
  jon: null
  hits and misses counted: yes
  cfg: jm "tracing", pl ""
calls: extension_loaded 2, json_encode 2, opcache_get_configuration 1, opcache_get_status 1
handler saw: []; last error: null; JSON error: Syntax error
