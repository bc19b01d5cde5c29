# Parses a TAP stream of hashprobe --grade with Perl's TAP::Parser, as
# prove does, and checks its version, its plan, its results and the YAML
# block of every failure.
use strict;
use warnings;
use TAP::Parser;

my ($file, $cases, $passing) = @ARGV;
open my $in, '<', $file or die "cannot open $file: $!\n";
my $tap = do { local $/; <$in> };
my $parser = TAP::Parser->new({ tap => $tap });
my @problems;
my ($last, $yaml, $failed) = (undef, 0, 0);
while (my $result = $parser->next) {
    if ($result->is_test) {
        push @problems, "failure " . $last->number . " has no YAML block"
            if $last && !$last->is_ok && !$yaml;
        ($last, $yaml) = ($result, 0);
        $failed++ unless $result->is_ok;
    } elsif ($result->is_yaml) {
        my $data = $result->data;
        push @problems, "a YAML block holds no report"
            unless ref $data eq 'HASH' && $data->{data}{report} =~ /^FAIL /;
        $yaml = 1;
    }
}
push @problems, "failure " . $last->number . " has no YAML block"
    if $last && !$last->is_ok && !$yaml;
push @problems, "parse error: $_" for $parser->parse_errors;
push @problems, "version " . $parser->version . ", not 13"
    unless $parser->version == 13;
push @problems, "plan " . ($parser->plan // 'none') . ", not 1..$cases"
    unless ($parser->plan // '') eq "1..$cases";
push @problems, scalar($parser->passed) . " passed, not $passing"
    unless $parser->passed == $passing;
push @problems, "$failed failed, not " . ($cases - $passing)
    unless $failed == $cases - $passing;
die join("\n", @problems) . "\n" if @problems;
