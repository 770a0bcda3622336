# Listens on a system-log socket (datagrams, as syslog() sends them) and prints each message on
# its own line without the priority prefix. Used by scripts/run where no system logger runs.
#   perl scripts/lib/syslog-to-terminal.pl /dev/log
use strict;
use warnings;
use Socket;

$| = 1;
my $path = shift or die "usage: $0 SOCKET\n";
unlink $path;
socket(my $socket, AF_UNIX, SOCK_DGRAM, 0) or die "socket: $!\n";
bind($socket, pack_sockaddr_un($path)) or die "bind $path: $!\n";
chmod 0666, $path;
$SIG{TERM} = $SIG{INT} = sub { unlink $path; exit 0; };
while (1) {
    my $message = '';
    defined(recv($socket, $message, 65536, 0)) or next;
    next if $message eq '';
    $message =~ s/^<\d{1,3}>//;
    $message =~ s/\n+$//;
    print "$message\n";
}
