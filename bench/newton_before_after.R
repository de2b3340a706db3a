# The Newton engine before and after a change, timed in one run with
# icenReg::ic_sp: the ph part of bench_newton.R (lcph with standard errors
# on continuous inspection data, two covariates, n = 2,000 and 5,000) and its
# slope part (lcfit and lcph, n = 500 .. 20,000, three data sets per size).
# Each build fits in its own R process (the two builds are the same package);
# the processes alternate, and every figure is a median of runs inside one
# process, so start-up is not timed. The machine is shared: compare the
# ratios of one run, not single times. The ph part also times the
# covariance step (lcph's R code after the native fit, on the fit's result)
# and gives the point fit without it: lcph has no switch to leave it out.
#
#   TARVEMIX_BEFORE_LIB=/path/to/library/with/the/old/build \
#     R_LIBS=$PWD/.rlib:/work/peers-lib Rscript --vanilla bench/newton_before_after.R [ph] [slope]
# (the library first in R_LIBS holds the new build.) Settings:
# TARVEMIX_BENCH_REPS (runs per median, default 3), TARVEMIX_BENCH_ROUNDS
# (alternations in the ph part, default 3), TARVEMIX_BENCH_BOOT (ic_sp
# bootstrap samples, default 100), TARVEMIX_BENCH_SLOPE_SEEDS (data sets per
# size in the slope part, default 3), TARVEMIX_BENCH_SLOPE_MODELS (lcfit, lcph
# or both, the default, comma-separated).

args <- commandArgs(trailingOnly = TRUE)
env_int <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.integer(v) else default
}
reps <- env_int("TARVEMIX_BENCH_REPS", 3L)

# Worker: `--worker <what> <n> <seed>` fits with whichever tarvemix R_LIBS
# gives and prints the median time and the log-likelihood.
if (length(args) && args[1] == "--worker") {
  suppressPackageStartupMessages({ library(tarvemix); library(survival) })
  for (f in c("simulate.R", "peers.R")) source(file.path("bench", f))
  options(tarvemix.engine = "newton")
  what <- args[2]
  n <- as.integer(args[3])
  s <- as.integer(args[4]) - 1L
  fit <- switch(what,
    ph = { d <- sim_ph_interval(n, 500 + n); function() fit_lcph_interval(d) },
    slope_ph = { d <- sim_ph_interval(n, 900 + n + 7919L * s); function() fit_lcph_interval(d) },
    slope_uni = {
      obs <- sim_censored(n, 800 + n + 7919L * s, exact = 0)
      y <- as_surv(obs[, 1], obs[, 2])
      function() lcfit(y)
    })
  times <- numeric(reps)
  for (r in seq_len(reps)) {
    gc(FALSE)
    t0 <- proc.time()[["elapsed"]]
    value <- suppressWarnings(fit())
    times[r] <- proc.time()[["elapsed"]] - t0
  }
  # The ph fit's covariance step in R (the point fit is the rest): the
  # same calls lcph makes after the native fit, timed on its result.
  cov_seconds <- NA_real_
  if (what == "ph") {
    ns <- asNamespace("tarvemix")
    x <- cbind(d$x1, d$x2)
    k <- ncol(x)
    extra <- nrow(value$hessian) - k - length(value$dist$knots)
    cov_step <- function() {
      layout <- ns$lc_param_layout(value$dist, c(FALSE, extra == 1L), d$left, d$right)
      ns$unscale_covariance(ns$coefficient_covariance(value$hessian, layout, k),
                            apply(abs(x), 2L, max))
    }
    ct <- numeric(reps)
    for (r in seq_len(reps)) {
      t0 <- proc.time()[["elapsed"]]
      for (j in 1:10) cov_step()
      ct[r] <- (proc.time()[["elapsed"]] - t0) / 10
    }
    cov_seconds <- median(ct)
  }
  cat(sprintf("RESULT %.6f %.12f %s %.6f\n", median(times), value$loglik, isTRUE(value$converged),
              cov_seconds))
  quit(save = "no")
}

before <- Sys.getenv("TARVEMIX_BEFORE_LIB")
if (!nzchar(before) || !dir.exists(file.path(before, "tarvemix")))
  stop("set TARVEMIX_BEFORE_LIB to a library that holds the old build of tarvemix")
after_libs <- Sys.getenv("R_LIBS")
parts <- if (length(args)) args else c("ph", "slope")
rounds <- env_int("TARVEMIX_BENCH_ROUNDS", 3L)
boot <- env_int("TARVEMIX_BENCH_BOOT", 100L)
say <- function(...) { cat(..., "\n", sep = ""); flush(stdout()) }

worker <- function(lib, what, n, seed = 1L) {
  libs <- if (lib == "before") paste(before, after_libs, sep = ":") else after_libs
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--vanilla", "bench/newton_before_after.R", "--worker", what, n, seed),
                 stdout = TRUE, stderr = FALSE, env = c(paste0("R_LIBS=", libs),
                                                        paste0("TARVEMIX_BENCH_REPS=", reps)))
  line <- strsplit(grep("^RESULT", out, value = TRUE), " ")[[1L]]
  list(seconds = as.numeric(line[2]), loglik = as.numeric(line[3]), converged = line[4] == "TRUE",
       cov = as.numeric(line[5]))
}

if ("ph" %in% parts) {
  suppressPackageStartupMessages(library(survival))
  for (f in c("simulate.R", "peers.R")) source(file.path("bench", f))
  rows <- list()
  for (n in c(2000L, 5000L)) {
    d <- sim_ph_interval(n, 500 + n)
    t <- list(before = numeric(), after = numeric(), ic_sp = numeric())
    cov <- list(before = numeric(), after = numeric())
    ll <- list()
    for (r in seq_len(rounds)) {
      order <- if (r %% 2) c("before", "after") else c("after", "before")
      for (lib in order) {
        w <- worker(lib, "ph", n)
        t[[lib]] <- c(t[[lib]], w$seconds)
        cov[[lib]] <- c(cov[[lib]], w$cov)
        ll[[lib]] <- w
      }
      sp <- numeric(reps)
      for (k in seq_len(reps)) {
        t0 <- proc.time()[["elapsed"]]
        fit_ic_sp(d)
        sp[k] <- proc.time()[["elapsed"]] - t0
      }
      t$ic_sp <- c(t$ic_sp, median(sp))
    }
    t0 <- proc.time()[["elapsed"]]
    fit_ic_sp(d, bs_samples = boot)
    spb <- proc.time()[["elapsed"]] - t0
    m <- vapply(t, median, 0)
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, `before s` = signif(m[["before"]], 3), `after s` = signif(m[["after"]], 3),
      `ic_sp s` = signif(m[["ic_sp"]], 3), `before / after` = signif(m[["before"]] / m[["after"]], 3),
      `before / ic_sp` = signif(m[["before"]] / m[["ic_sp"]], 3),
      `after / ic_sp` = signif(m[["after"]] / m[["ic_sp"]], 3),
      `ic_sp boot s` = signif(spb, 3), `ic_sp boot / after` = signif(spb / m[["after"]], 3),
      `after covariance s` = signif(median(cov$after), 3),
      `after without covariance / ic_sp` =
        signif((m[["after"]] - median(cov$after)) / m[["ic_sp"]], 3),
      `after - before loglik` = signif(ll$after$loglik - ll$before$loglik, 3),
      converged = ll$after$converged && ll$before$converged, check.names = FALSE)
    say("ph n = ", n, " done")
  }
  say("\nlcph with standard errors, continuous inspections, two covariates (medians over ",
      rounds, " alternations of ", reps, " runs; ic_sp with ", boot,
      " bootstrap samples timed once; the covariance step is the R code lcph runs after ",
      "the native fit, timed on the fit's result; without covariance = with it minus that):")
  print(do.call(rbind, rows), row.names = FALSE)
}

if ("slope" %in% parts) {
  sizes <- c(500L, 1000L, 2000L, 5000L, 10000L, 20000L)
  slope_seeds <- env_int("TARVEMIX_BENCH_SLOPE_SEEDS", 3L)
  models <- strsplit(Sys.getenv("TARVEMIX_BENCH_SLOPE_MODELS", "lcfit,lcph"), ",")[[1L]]
  whats <- c(lcfit = "slope_uni", lcph = "slope_ph")[models]
  cells <- expand.grid(seed = seq_len(slope_seeds), n = sizes, what = whats,
                       lib = c("before", "after"), stringsAsFactors = FALSE)
  cells$seconds <- NA_real_
  cells$loglik <- NA_real_
  cells$converged <- NA
  # Before and after of one cell run next to each other.
  for (i in which(cells$lib == "before")) {
    j <- which(cells$lib == "after" & cells$seed == cells$seed[i] & cells$n == cells$n[i] &
                 cells$what == cells$what[i])
    for (k in if (i %% 2) c(i, j) else c(j, i)) {
      w <- worker(cells$lib[k], cells$what[k], cells$n[k], cells$seed[k])
      cells$seconds[k] <- w$seconds
      cells$loglik[k] <- w$loglik
      cells$converged[k] <- w$converged
    }
  }
  slope <- function(k) unname(coef(lm(log(cells$seconds[k]) ~ log(cells$n[k])))[2])
  say("\nlog-log slope of time on n (n = 500 .. 20,000, ", slope_seeds,
      " data sets per size, pooled):")
  for (what in whats) {
    b <- cells$what == what & cells$lib == "before"
    a <- cells$what == what & cells$lib == "after"
    say(sprintf("  %s: before %.3f, after %.3f; after / before time at n = 20,000: %.3f; largest loglik drop %.3g",
                if (what == "slope_uni") "lcfit" else "lcph", slope(b), slope(a),
                median(cells$seconds[a & cells$n == 20000L]) /
                  median(cells$seconds[b & cells$n == 20000L]),
                max(cells$loglik[b] - cells$loglik[a])))
    say(sprintf("  %s: converged before %d of %d, after %d of %d",
                if (what == "slope_uni") "lcfit" else "lcph", sum(cells$converged[b]), sum(b),
                sum(cells$converged[a]), sum(a)))
    for (n in sizes) {
      k <- cells$what == what & cells$n == n
      say(sprintf("    n = %5d: median before %.3f s, after %.3f s", n,
                  median(cells$seconds[k & cells$lib == "before"]),
                  median(cells$seconds[k & cells$lib == "after"])))
    }
  }
  wide <- reshape(cells[, c("seed", "n", "what", "lib", "seconds", "loglik")], direction = "wide",
                  idvar = c("seed", "n", "what"), timevar = "lib")
  print(wide[order(wide$what, wide$n, wide$seed), ], row.names = FALSE)
}
