--TEST--
curl against PHP's web server: transfer information taken before the transfer, curl_multi, a handle that is not a CurlHandle, file_get_contents of a URL
--EXTENSIONS--
curl
--SKIPIF--
<?php
// The valgrind run follows child processes: servers under it would take
// minutes to start. Listed in expected-skips-valgrind.txt.
if (getenv('ZEND_DONT_UNLOAD_MODULES')) die('skip no servers under valgrind');
?>
--FILE--
<?php
require __DIR__ . '/include/services.inc';
$port = zv_start_php_server(__DIR__ . '/include/router.php');
$base = "http://127.0.0.1:$port";

function single(string $base) {
    $h = curl_init("$base/hello?session=s3cr3t");
    curl_setopt($h, CURLOPT_RETURNTRANSFER, true);
    echo curl_exec($h), "\n";
    echo curl_exec($h), "\n";   // records the figures of the first transfer
    curl_setopt($h, CURLOPT_URL, "http://user:pw@127.0.0.1:" . parse_url($base, PHP_URL_PORT) . "/missing");
    curl_exec($h);
}
function multi(string $base) {
    $m = curl_multi_init();
    $hs = [];
    foreach (['/a', '/b'] as $p) {
        $h = curl_init("$base$p");
        curl_setopt($h, CURLOPT_RETURNTRANSFER, true);
        curl_multi_add_handle($m, $h);
        $hs[] = $h;
    }
    do {
        $status = curl_multi_exec($m, $active);
        if ($active) curl_multi_select($m, 0.5);
    } while ($active && $status == CURLM_OK);
    foreach ($hs as $h) {
        echo curl_multi_getcontent($h), "\n";
        curl_multi_remove_handle($m, $h);
    }
    curl_multi_close($m);
}
function not_a_handle() {
    try { curl_exec(new stdClass); } catch (TypeError $e) { echo get_class($e), ": ", $e->getMessage(), "\n"; }
}
function stream(string $base) {
    echo file_get_contents("$base/stream?key=k"), "\n";
}

zorvanta_enable('s', 2 | 32768 | 131072);
single($base);
multi($base);
not_a_handle();
stream($base);
zorvanta_disable('s');
$lines = [];
foreach (zv_traced('s') as $line) {
    // Times vary: only their form is checked.
    $line = preg_replace('/curl_time=[0-9.e-]+/', 'curl_time=T', $line);
    // The number of multi rounds depends on the server's speed.
    $line = preg_replace('/^(multi>curl_multi_\w+) \d+/', '$1 N', $line);
    $lines[] = str_replace((string)$port, 'PORT', $line);
}
sort($lines);
zv_print($lines);
?>
--EXPECT--
hello from GET /hello?session=s3cr3t
hello from GET /hello?session=s3cr3t
hello from GET /a
hello from GET /b
TypeError: curl_exec(): Argument #1 ($handle) must be of type CurlHandle, stdClass given
hello from GET /stream?key=k
multi>curl_multi_exec N operation=exec source=curl_multi
multi>curl_multi_select N operation=select source=curl_multi timeout=0.5
single>curl_exec 1 bytes_down=0 curl_time=T http_method=GET http_status=0 url=http://127.0.0.1:PORT/hello
single>curl_exec 1 bytes_down=36 curl_time=T http_method=GET http_status=200 url=http://127.0.0.1:PORT/hello
single>curl_exec 1 bytes_down=36 curl_time=T http_method=GET http_status=200 url=http://user:***@127.0.0.1:PORT/missing
stream>file_get_contents 1 type=http url=http://127.0.0.1:PORT/stream
