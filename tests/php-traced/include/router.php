<?php
// Router of the PHP web server in the HTTP tests.
if (str_starts_with($_SERVER['REQUEST_URI'], '/missing')) {
    http_response_code(404);
    echo "no";
    return true;
}
header('Content-Type: text/plain');
echo "hello from ", $_SERVER['REQUEST_METHOD'], " ", $_SERVER['REQUEST_URI'];
return true;
