#!/bin/sh
# Writes the mailbox's import file and hands it on only after a complete
# run: dvxku-run.sh [MAILBOX-DIR [IMPORT-DIR]] (default /srv/dravix and its
# import/ directory, made when missing). The mailbox picks the file up
# there; a failed run leaves the last complete one in place, says why on
# standard error and ends with dvxku's status. dvxku is looked up on the
# PATH (from cron, whose PATH is /usr/bin:/bin, set PATH as examples/crontab
# does for /usr/local/bin).
mailbox=${1:-/srv/dravix}
import=${2:-$mailbox/import}
cd "$mailbox" || exit 1
dvxku >dvxku.log
status=$?
if [ "$status" -ne 0 ]; then
    echo "dvxku failed with status $status; $import keeps the last complete file" >&2
    exit "$status"
fi
mkdir -p "$import" &&
    cp dvxku.imp "$import/dvxku.imp.part" &&
    mv "$import/dvxku.imp.part" "$import/dvxku.imp"
