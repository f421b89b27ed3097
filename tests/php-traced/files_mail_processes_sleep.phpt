--TEST--
File functions on a temporary folder, mail, process execution and sleep: keys, path shortening, masks, byte counts
--INI--
sendmail_path="cat >/dev/null"
--FILE--
<?php
require __DIR__ . '/include/services.inc';
$dir = zv_temp_dir('files');
$long = $dir . '/' . str_repeat('d', 120) . '/' . str_repeat('é', 60) . '.txt';   // > 200 bytes

function files(string $dir, string $long) {
    $f = fopen("$dir/a.txt", 'w+');
    fwrite($f, "\xff\xfe\xfd");          // not UTF-8: still its byte length
    fputs($f, "héllo");
    rewind($f);
    fread($f, 4);
    fclose($f);
    file_put_contents("$dir/b.txt", "abc");
    file_put_contents("$dir/c.txt", ["not", "a string"]);
    file_get_contents("$dir/b.txt");
    @file_get_contents("HTTP://127.0.0.1:1/upper-case-scheme");
    readfile("$dir/b.txt");
    @file("$dir/b.txt?version=2#frag");
    is_file("$dir/b.txt");
    is_dir($dir);
    file_exists($long);
    @file_exists("ftp://deploy:hunter2@127.0.0.1:1/releases");
    filesize("$dir/b.txt");
    filemtime("$dir/b.txt");
    mkdir("$dir/sub");
    touch("$dir/sub/t");
    copy("$dir/b.txt", "$dir/sub/copy.txt");
    rename("$dir/sub/copy.txt", "$dir/sub/moved.txt");
    unlink("$dir/sub/moved.txt");
    unlink("$dir/sub/t");
    rmdir("$dir/sub");
}
function processes() {
    exec('true');
    system('DB_PASSWORD=hunter2 true');
    shell_exec('true --api-token=abc123');
    passthru('true');
    $p = proc_open(['true'], [], $pipes);
    proc_close($p);
}
function other() {
    mail('ops@example.com', 'Disk full', 'body');
    sleep(0);
    usleep(1);
    time_nanosleep(0, 5);
}

zorvanta_enable('s', 2 | 131072 | 65536 | 262144);
files($dir, $long);
processes();
other();
zorvanta_disable('s');
$out = zv_traced('s');
echo str_replace($dir, 'DIR', implode("\n", $out)), "\n";
$short = array_values(array_filter($out, fn($l) => str_contains($l, 'file_exists') && str_contains($l, 'path=...')));
$path = substr($short[0], strpos($short[0], 'path=') + 5);
var_dump(strlen($path) <= 200, preg_match('//u', $path) === 1, str_ends_with($long, substr($path, 3)));
?>
--EXPECTF--
abcfiles>copy 1 dest=DIR/sub/copy.txt source=DIR/b.txt
files>file 1 path=DIR/b.txt
files>file_exists 1 path=...%s.txt
files>file_exists 1 path=ftp://deploy:***@127.0.0.1:1/releases
files>file_get_contents 1 path=DIR/b.txt type=file
files>file_get_contents 1 path=HTTP://127.0.0.1:1/upper-case-scheme type=file
files>file_put_contents 1 bytes=3 path=DIR/b.txt
files>file_put_contents 1 path=DIR/c.txt
files>filemtime 1 path=DIR/b.txt
files>filesize 1 path=DIR/b.txt
files>fopen 1 mode=w+ path=DIR/a.txt
files>fputs 1 bytes=6
files>fread 1 size=4
files>fwrite 1 bytes=3
files>is_dir 1 path=DIR
files>is_file 1 path=DIR/b.txt
files>mkdir 1 path=DIR/sub
files>readfile 1 path=DIR/b.txt
files>rename 1 dest=DIR/sub/moved.txt source=DIR/sub/copy.txt
files>rmdir 1 path=DIR/sub
files>touch 1 path=DIR/sub/t
files>unlink 1 path=DIR/sub/moved.txt
files>unlink 1 path=DIR/sub/t
other>mail 1 source=mail subject=Disk full to=ops@example.com
other>sleep 1 seconds=0
other>time_nanosleep 1 nanoseconds=5 seconds=0
other>usleep 1 microseconds=1
processes>exec 1 command=true
processes>passthru 1 command=true
processes>proc_open 1 command=Array
processes>shell_exec 1 command=true --api-token=***
processes>system 1 command=DB_PASSWORD=*** true
bool(true)
bool(true)
bool(true)
