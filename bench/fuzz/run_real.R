# Real data sets through lcph() and lcfit() with the default engine, in
# several time units: every fit that does not converge, every log-likelihood
# that the independent evaluator (eval.R) does not reproduce, and every fit
# whose coefficients or log-likelihood move with the time unit (the
# log-likelihood shifted back by the exact-time count times log(unit)).
#
#   R_LIBS=$PWD/.rlib:/work/peers-lib Rscript --vanilla bench/fuzz/run_real.R [cores]
#
# Needs survival, KMsurv and icenReg (for IR_diabetes, miceData). Prints one
# line per fit that fails a check and a summary table; writes the full table
# to bench/results/fuzz-real.csv.
suppressMessages({
  library(tarvemix)
  library(survival)
  library(KMsurv)
})
source(file.path("bench", "fuzz", "eval.R"))
args <- commandArgs(TRUE)
cores <- if (length(args)) as.integer(args[1]) else 4L
units <- c(1, 1 / 365.25, 1e-5, 1e5)

kmsurv <- function(name) {
  e <- new.env()
  utils::data(list = name, package = "KMsurv", envir = e)
  get(name, envir = e)
}
icen <- function(name) {
  e <- new.env()
  utils::data(list = name, package = "icenReg", envir = e)
  get(name, envir = e)
}
colon_death <- subset(colon, etype == 2)
cgd_first <- subset(cgd, enum == 1)
ir <- icen("IR_diabetes")
mice <- icen("miceData")
mice$r <- ifelse(is.infinite(mice$u), NA, mice$u)
bcdeter <- kmsurv("bcdeter")

# label, data, time (left, right) or (time, status), covariate sets
cases <- list(
  list("lung", lung, ~ Surv(time, status), c("age + sex", "age + sex + ph.ecog", "ph.karno + wt.loss")),
  list("veteran", veteran, ~ Surv(time, status), c("trt + karno", "celltype + karno + age", "prior + diagtime")),
  list("ovarian", ovarian, ~ Surv(futime, fustat), c("age + rx", "age", "resid.ds + ecog.ps")),
  list("colon", colon_death, ~ Surv(time, status), c("rx + age", "sex + nodes", "rx + differ + extent")),
  list("cgd", cgd_first, ~ Surv(tstop, status), c("treat + age", "treat + inherit + steroids")),
  list("pbc", pbc, ~ Surv(time, status == 2), c("age + bili", "log(bili) + albumin + edema", "trt + sex")),
  list("bfeed", kmsurv("bfeed"), ~ Surv(duration, delta), c("race", "poverty + smoke + agemth")),
  list("larynx", kmsurv("larynx"), ~ Surv(time, delta), c("factor(stage) + age")),
  list("kidtran", kmsurv("kidtran"), ~ Surv(time, delta), c("gender + race + age")),
  list("tongue", kmsurv("tongue"), ~ Surv(time, delta), c("type")),
  list("burn", kmsurv("burn"), ~ Surv(T1, D1), c("Z1 + Z2", "Z4 + Z11")),
  list("bmt", kmsurv("bmt"), ~ Surv(t2, d3), c("factor(group) + z1", "z7 + z8")),
  list("hodg", kmsurv("hodg"), ~ Surv(time, delta), c("gtype + dtype + score")),
  list("kidney", kmsurv("kidney"), ~ Surv(time, delta), c("type")),
  list("alloauto", kmsurv("alloauto"), ~ Surv(time, delta), c("type")),
  list("channing", kmsurv("channing"), ~ Surv(time, death), c("gender + ageentry")),
  list("pneumon", kmsurv("pneumon"), ~ Surv(agepn, hospital), c("mthage + smoke + poverty")),
  list("std", kmsurv("std"), ~ Surv(time, rinfct), c("age + yschool + condom")),
  list("bcdeter", bcdeter, ~ Surv(lower, upper, type = "interval2"), c("treat")),
  list("IR_diabetes", ir, ~ Surv(left, right, type = "interval2"), c("gender")),
  list("miceData", mice, ~ Surv(l, r, type = "interval2"), c("grp"))
)

# The response with its times multiplied by `unit`.
scaled_formula <- function(lhs, rhs, unit) {
  y <- lhs[[2]]
  y[[2]] <- call("*", y[[2]], unit)
  if ("type" %in% names(y)) y[[3]] <- call("*", y[[3]], unit)  # interval2: both ends
  stats::as.formula(paste(deparse(y, width.cutoff = 500L), "~", rhs))
}

fit_one <- function(label, data, lhs, rhs, unit, fun) {
  f <- scaled_formula(lhs, rhs, unit)
  t0 <- proc.time()[[3]]
  warn <- character()
  fit <- withCallingHandlers(tryCatch(fun(f, data = data), error = function(e) e),
                             warning = function(w) {
                               warn <<- c(warn, conditionMessage(w))
                               invokeRestart("muffleWarning")
                             })
  seconds <- proc.time()[[3]] - t0
  row <- data.frame(set = label, model = if (identical(fun, lcfit)) "lcfit" else "lcph",
                    covariates = rhs, unit = unit, converged = NA, status = NA_character_,
                    loglik = NA_real_, loglik_unit1 = NA_real_, eval_diff = NA_real_,
                    coef = NA_character_, seconds = seconds,
                    repro = paste0(if (identical(fun, lcfit)) "lcfit(" else "lcph(",
                                   deparse(f, width.cutoff = 500L), ", data = ", label, ")"),
                    stringsAsFactors = FALSE)
  if (inherits(fit, "error")) {
    row$status <- paste("error:", conditionMessage(fit))
    return(row)
  }
  row$converged <- isTRUE(fit$converged)
  row$status <- fit$status
  row$loglik <- fit$loglik
  d <- fit$dist
  dens <- ev_dens(d$knots, d$logdens, d$tail_slopes[["left"]], d$tail_slopes[["right"]])
  if (identical(fun, lcfit)) {
    obs <- fit$observations
    n_exact <- sum(obs$weight[obs$left == obs$right])
    row$eval_diff <- fit$loglik - ev_loglik(dens, obs$left, obs$right, obs$weight)
  } else {
    y <- fit$y
    n_exact <- sum(y$left == y$right)
    row$eval_diff <- fit$loglik - ev_loglik_ph(dens, 1, matrix(fit$linear.predictors), y$left,
                                               y$right)
    row$coef <- paste(format(coef(fit), digits = 10L), collapse = " ")
  }
  row$loglik_unit1 <- fit$loglik + n_exact * log(unit)
  row
}

jobs <- list()
for (cs in cases) {
  for (unit in units) {
    jobs[[length(jobs) + 1L]] <- list(cs[[1]], cs[[2]], cs[[3]], "1", unit, lcfit)
    for (rhs in cs[[4]]) jobs[[length(jobs) + 1L]] <- list(cs[[1]], cs[[2]], cs[[3]], rhs, unit, lcph)
  }
}
rows <- parallel::mclapply(jobs, function(j) do.call(fit_one, j), mc.cores = cores,
                           mc.preschedule = FALSE)
out <- do.call(rbind, rows)

# Invariance to the unit: against the fit in unit 1 of the same model.
key <- paste(out$set, out$model, out$covariates)
base <- out[out$unit == 1, ]
ref_ll <- base$loglik_unit1[match(key, paste(base$set, base$model, base$covariates))]
ref_coef <- base$coef[match(key, paste(base$set, base$model, base$covariates))]
out$unit_ll_diff <- out$loglik_unit1 - ref_ll
coef_diff <- mapply(function(a, b) {
  if (is.na(a) || is.na(b)) return(NA_real_)
  max(abs(as.numeric(strsplit(a, " +")[[1]][nzchar(strsplit(a, " +")[[1]])]) -
            as.numeric(strsplit(b, " +")[[1]][nzchar(strsplit(b, " +")[[1]])])))
}, out$coef, ref_coef)
out$unit_coef_diff <- unname(coef_diff)

bad <- !out$converged | is.na(out$converged) | abs(out$eval_diff) > 1e-6 * pmax(1, abs(out$loglik)) |
  abs(out$unit_ll_diff) > 1e-6 * pmax(1, abs(out$loglik_unit1)) |
  (!is.na(out$unit_coef_diff) & out$unit_coef_diff > 1e-5)
bad[is.na(bad)] <- TRUE
cat(sprintf("%d fits (%d data sets, units %s); %d converged; %d fail a check\n", nrow(out),
            length(cases), paste(format(units), collapse = ", "), sum(out$converged %in% TRUE),
            sum(bad)))
if (any(bad)) {
  cat("\nFits failing a check (status, loglik - evaluator, loglik - unit-1 loglik, max |coef diff|):\n")
  for (i in which(bad)) {
    cat(sprintf("  %s\n    %s; eval %.3g; unit %.3g; coef %.3g; %.2f s\n", out$repro[i], out$status[i],
                out$eval_diff[i], out$unit_ll_diff[i], out$unit_coef_diff[i], out$seconds[i]))
  }
}
dir.create(file.path("bench", "results"), showWarnings = FALSE)
utils::write.csv(out, file.path("bench", "results", "fuzz-real.csv"), row.names = FALSE)
cat(sprintf("\nlargest |loglik - evaluator| %.3g; largest |unit loglik diff| %.3g; largest |unit coef diff| %.3g; total %.1f s\n",
            max(abs(out$eval_diff), na.rm = TRUE), max(abs(out$unit_ll_diff), na.rm = TRUE),
            max(out$unit_coef_diff, na.rm = TRUE), sum(out$seconds)))
