#!/usr/bin/perl
# Prints "<file>:<line>:<text>" for each open of a file in the C or C++
# sources given, <text> being the original lines the open spans, joined.
# Each file is read as the compiler reads it: comments, string and character
# literals and #include lines are blanked first (a "//" inside a string is
# not a comment), and a line continued by a backslash, or a call whose "("
# sits on a later line, is matched whole. What is looked for:
# - the names of the C library's, the system's and OpenSSL's calls that open
#   or create a file by path, and those of the C++ library's file streams and
#   copies, wherever they appear (a call, a pointer, a macro standing for
#   them);
# - open itself when called, named with "::" or "&", taken as a value (after
#   "=", "(", ",", "{", "?" or return, before ";", ",", ")" or "}") in a file
#   that declares nothing named open (a variable "int open" hides it), or in
#   a macro's body (x.open() and p->open() are the stream classes' own,
#   caught by their type names instead);
# - the system-call numbers of the opens (syscall(SYS_openat, ...));
# - std::filesystem's copy, named through "filesystem", "fs" or any alias of
#   that namespace made in the files given (namespace a = std::filesystem;
#   namespace b = a;).
# usage: find_opens.pl <file>...
use strict;
use warnings;

my $names = qr{fopen|fopen64|freopen|freopen64|popen|creat|creat64|openat|openat2|open64|
               mkstemp|mkstemp64|mkstemps|mkostemp|mkostemps|tmpfile|tmpfile64|open_by_handle_at|
               copy_file|copy_symlink|
               BIO_new_file|BIO_read_filename|BIO_write_filename|BIO_append_filename|BIO_rw_filename|
               w?[io]?fstream|basic_[io]?fstream|w?filebuf|basic_filebuf}x;
my $not_member = qr{(?<![\w.])(?<!->)};

# Each file's blanked text, and for each of its characters the line it comes
# from.
my (%blanked, %lines, %orig);
for my $file (@ARGV) {
  open(my $fh, '<', $file) or die "$file: $!\n";
  my $src = do { local $/; <$fh> };
  close $fh;
  my @orig = split /\n/, $src, -1;

  # The blanked text, and for each of its characters the line it comes from.
  my $out = '';
  my @line;
  my $n = 1;
  my $put = sub { $out .= $_[0]; push @line, ($n) x length $_[0]; };
  my $bol = 1;
  pos($src) = 0;
  while (pos($src) < length $src) {
    if ($src =~ /\G\\\n/gc) { $n++; next; }
    if ($src =~ /\G\n/gc) { $put->("\n"); $n++; $bol = 1; next; }
    if ($bol && $src =~ /\G[ \t]*#[ \t]*include\b(?:\\\n|[^\n])*/gc) {
      $n += () = $& =~ /\n/g;
      next;
    }
    if ($src =~ /\G[ \t]+/gc) { $put->($&); next; }
    $bol = 0;
    my $blank;
    if ($src =~ m{\G//(?:\\\n|[^\n])*}gc || $src =~ m{\G/\*.*?(?:\*/|\z)}gcs) {
      $blank = ' ';
    } elsif ($src =~ /\G(?:u8|u|U|L)?R"([^()\\ \n]{0,16})\(.*?(?:\)\1"|\z)/gcs
             || $src =~ /\G(?:u8|u|U|L)?"(?:\\[\s\S]|[^"\\\n])*"?/gc) {
      $blank = '""';
    } elsif ($src =~ /\G(?<!\w)(?:u8|u|U|L)?'(?:\\[\s\S]|[^'\\\n])*'?/gc) {
      $blank = "''";
    }
    if (defined $blank) {
      $put->($blank);
      $n += () = $& =~ /\n/g;
      next;
    }
    # A word whole (so that a digit separator, 1'000, is no literal), or
    # any other character.
    $src =~ /\G(?:\w+|[\s\S])/gc;
    $put->($&);
  }

  $blanked{$file} = $out;
  $lines{$file} = \@line;
  $orig{$file} = \@orig;
}

# The names std::filesystem goes by: its own and every alias made of it, or
# of an alias of it, in any of the files (a header's alias serves others).
my %filesystem = (filesystem => 1, fs => 1);
for (my $more = 1; $more;) {
  $more = 0;
  my $known = join '|', map { quotemeta } sort keys %filesystem;
  for my $out (values %blanked) {
    while ($out =~ /\bnamespace\s+(\w+)\s*=\s*(?:::\s*)?(?:\w+\s*::\s*)*(?:$known)\s*;/g) {
      $more = 1 unless $filesystem{$1}++;
    }
  }
}
my $filesystem = join '|', map { quotemeta } sort keys %filesystem;

# A declaration of a variable, member or parameter named open: a type's last
# word (or "*", "&", ">") before it, "=", ";", ",", ")", "[" or "{" after.
my $not_type = qr{return|case|throw|co_return|co_yield|else|do|goto|new|delete|sizeof|not|and|or|xor|bitand|bitor};
my $declared = qr~(?:\b(?!(?:$not_type)\b)\w+|[*&>])\s*(?<=[\s*&>])open\s*[=;,)\[{]~;

my $called = qr{$not_member(?:$names)\b
            | $not_member open\s*\(
            | (?:::|&)\s*open\b
            | ^[ \t]*\#[ \t]*define[ \t]+\w+(?:\([^)\n]*\))?[ \t][^\n]*$not_member open\b
            | \b(?:SYS|__NR)_(?:open\w*|creat)\b
            | \b(?:$filesystem)\s*::\s*copy\b}xm;
my $as_value = qr~(?:[=(,{?]|\breturn\b)\s*open\s*[;,)}]~;

for my $file (@ARGV) {
  my ($out, $line, $orig) = ($blanked{$file}, $lines{$file}, $orig{$file});
  my $open = $out =~ $declared ? $called : qr{$called|$as_value}m;
  while ($out =~ /$open/g) {
    my ($from, $to) = ($line->[$-[0]], $line->[$+[0] - 1]);
    my $text = join ' ', map { (my $l = $_) =~ s/^\s+//; $l } @{$orig}[$from - 1 .. $to - 1];
    print "$file:$from:$text\n";
  }
}
